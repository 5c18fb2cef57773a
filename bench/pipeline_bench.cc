// Benchmark of the page-to-atoms pipeline and of `korvi convert` as a whole process.
//
// Inputs: the shared corpora (real pages and real chat answers). Every figure is printed
// beside a baseline measured in the same run over the same bytes: one pass that counts '<'
// (the parser benchmark's baseline), the least any parse must do. The pipeline runs in the modes
// that need no model ("syntactic", shallow and deep, on the pages; "ai" on the pages and the
// answers), with noise included so that no request is made. Then hostile nesting (2 MiB of
// unclosed divs, of nested lists) through a deep split and an atom's expansion, and
// `korvi convert` as a whole process over the seven largest pages of the corpus in one file
// (7.3 MiB), in syntactic, deep and ai mode.
//
// Usage: pipeline_bench [CORPUS_DIR] [KORVI_BINARY]
//   CORPUS_DIR defaults to $KORVI_CORPUS, else ../shared/corpus beside the source tree;
//   KORVI_BINARY defaults to host/korvi beside this program's build directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/http_client.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/syntactic_parser.h"
#include "model/usage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoPreferences : public base::Preferences {
 public:
  std::optional<std::string> getItem(std::string_view) const override { return std::nullopt; }
  void setItem(std::string_view, std::string) override {}
  void removeItem(std::string_view) override {}
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The median of `runs` timings of `work`, in seconds.
template <typename Work>
double medianSeconds(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

volatile std::size_t sink;

// The whole-process input: the largest pages of the corpus, in one file (7.3 MiB).
constexpr std::size_t kWholeProcessPages = 7;

void byteScan(const std::vector<std::string>& texts) {
  std::size_t count = 0;
  for (const std::string& text : texts) {
    count += static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
  }
  sink = count;
}

std::vector<std::string> pages(const fs::path& corpus) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(corpus / "pages")) {
    if (entry.path().extension() == ".html") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(readFile(path));
  return texts;
}

std::vector<std::string> answers(const fs::path& corpus) {
  std::vector<std::string> texts;
  for (const auto& entry : fs::directory_iterator(corpus / "answers")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      base::Json record = base::Json::parse(line, nullptr, false);
      if (record.is_object() && record.contains("output") && record["output"].is_string()) {
        texts.push_back(record["output"].get<std::string>());
      }
    }
  }
  return texts;
}

std::size_t totalBytes(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  return bytes;
}

// Runs the program to completion with its output thrown away; the wall time in seconds.
double runProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited with a failure\n", argv[0]);
    std::exit(1);
  }
  return seconds;
}

void report(const char* name, std::size_t bytes, double seconds, double baseline) {
  std::printf("%-40s %9.2f ms  %8.1f MB/s  %8.1fx byte scan\n", name, seconds * 1e3,
              static_cast<double>(bytes) / seconds / 1e6, seconds / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = fs::path(KORVI_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (argc > 1) {
    corpus = argv[1];
  } else if (const char* env = std::getenv("KORVI_CORPUS")) {
    corpus = env;
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path korvi =
      argc > 2 ? fs::path(argv[2]) : self.parent_path().parent_path() / "host" / "korvi";

  const std::vector<std::string> pageTexts = pages(corpus);
  const std::vector<std::string> answerTexts = answers(corpus);
  if (pageTexts.empty() || answerTexts.empty()) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }

  model::Settings settings;
  model::ProviderKeys keys;
  model::ProviderHosts hosts;
  platform::CurlHttp http;
  NoPreferences preferences;
  model::UsageStore usage(preferences);
  model::ParseModel parseModel(model::ProviderContext{http, settings, keys, hosts}, usage);
  model::Pipeline pipeline(settings, parseModel);
  auto convertAll = [&](const std::vector<std::string>& texts) {
    std::size_t atoms = 0;
    for (const std::string& text : texts) {
      atoms += base::runUntilComplete(pipeline.pageToAtoms(text, "bench", "Page", true)).size();
    }
    sink = atoms;
  };

  constexpr int kRuns = 5;
  std::printf("pages: %zu files, %zu bytes; answers: %zu texts, %zu bytes\n", pageTexts.size(),
              totalBytes(pageTexts), answerTexts.size(), totalBytes(answerTexts));

  const double pageScan = medianSeconds(kRuns * 4, [&] { byteScan(pageTexts); });
  report("byte scan, pages", totalBytes(pageTexts), pageScan, pageScan);
  settings.parserMode = "syntactic";
  settings.syntacticDeep = false;
  report("pageToAtoms syntactic, pages", totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);
  settings.syntacticDeep = true;
  report("pageToAtoms syntactic deep, pages", totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);
  settings.parserMode = "ai";
  report("pageToAtoms ai, pages", totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);

  const double answerScan = medianSeconds(kRuns * 4, [&] { byteScan(answerTexts); });
  report("byte scan, answers", totalBytes(answerTexts), answerScan, answerScan);
  report("pageToAtoms ai, answers", totalBytes(answerTexts),
         medianSeconds(kRuns, [&] { convertAll(answerTexts); }), answerScan);

  // Hostile nesting: what a page can hold under the endpoint's 2 MiB limit. The deep split is
  // the extract flow's parse; the expansion parses deep whatever the settings say.
  std::printf("\nhostile nesting, 2 MiB\n");
  settings.parserMode = "syntactic";
  settings.syntacticDeep = true;
  for (const auto& [name, unit] : {std::pair{"unclosed divs", "<div>"},
                                   std::pair{"nested lists", "<ul><li>item "}}) {
    std::string page;
    while (page.size() < (2U << 20)) page += unit;
    const std::vector<std::string> hostile = {page};
    const double scan = medianSeconds(kRuns * 4, [&] { byteScan(hostile); });
    report((std::string(name) + ", byte scan").c_str(), page.size(), scan, scan);
    report((std::string(name) + ", pageToAtoms deep").c_str(), page.size(),
           medianSeconds(kRuns, [&] { convertAll(hostile); }), scan);
    model::Atom atom;
    atom.id = "hostile";
    atom.title = name;
    atom.raw_content = "<h2>" + std::string(name) + "</h2>" + page;
    report((std::string(name) + ", splitAtomSyntactic").c_str(), page.size(),
           medianSeconds(kRuns, [&] { sink = model::splitAtomSyntactic(atom, "bench").size(); }),
           scan);
  }

  // The whole command line: process start, settings, parse, output. The input is the largest
  // pages of the corpus in one file.
  std::vector<fs::path> bySize;
  for (const auto& entry : fs::directory_iterator(corpus / "pages")) {
    if (entry.path().extension() == ".html") bySize.push_back(entry.path());
  }
  std::sort(bySize.begin(), bySize.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  const base::TempDir scratch("korvi-bench");
  const fs::path input = scratch.path() / "largest-pages.html";
  std::string joined;
  for (std::size_t i = 0; i < std::min(kWholeProcessPages, bySize.size()); ++i) {
    joined += readFile(bySize[i]);
  }
  std::ofstream(input, std::ios::binary) << joined;
  const std::vector<std::string> inputText = {joined};
  const double inputScan = medianSeconds(kRuns * 4, [&] { byteScan(inputText); });
  const fs::path config = scratch.path() / "config";
  fs::create_directories(config);
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(),
                                        "HOME=" + config.string(), "PATH=/usr/bin:/bin"};
  std::printf("\nkorvi convert over the largest pages in one file (%zu bytes), %u cores\n",
              joined.size(), std::thread::hardware_concurrency());
  report("byte scan, the file", joined.size(), inputScan, inputScan);
  report("korvi --version (start-up only)", joined.size(),
         medianSeconds(kRuns, [&] { runProcess({korvi.string(), "--version"}, env); }),
         inputScan);
  const std::vector<std::pair<const char*, std::vector<std::string>>> modes = {
      {"korvi convert syntactic", {"--mode", "syntactic"}},
      {"korvi convert syntactic --deep", {"--mode", "syntactic", "--deep"}},
      {"korvi convert ai", {"--mode", "ai", "--include-noise"}},
  };
  for (const auto& [name, flags] : modes) {
    std::vector<std::string> args = {korvi.string(), "convert"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(input.string());
    report(name, joined.size(), medianSeconds(kRuns, [&] { runProcess(args, env); }), inputScan);
  }
  return 0;
}
