// Benchmark of the page-to-atoms pipeline and of `korvi convert` as a whole process.
//
// Inputs: the shared corpora (real pages and real chat answers). Every figure is printed
// beside a baseline measured in the same run over the same bytes: one pass that counts '<'
// (the parser benchmark's baseline), the least any parse must do. The pipeline runs in the modes
// that need no model ("syntactic", shallow and deep, on the pages; "ai" on the pages and the
// answers), with noise included so that no request is made. Then hostile nesting (2 MiB of
// unclosed divs, of nested lists) through a deep split and an atom's expansion, and
// `korvi convert` as a whole process over the seven largest pages of the corpus in one file
// (7.3 MiB), in syntactic, deep and ai mode, with the machine's core count.
//
// Last, the start-up rows: `korvi --version` and `korvi convert` of a one-line input against
// `node -e 0`, all run in turn in the same loop (aim: at most 0.15 of node each). Node runs
// twice: in this benchmark's own environment, as a user's shell would start it (where
// NODE_EXTRA_CA_CERTS is set, node reads those certificates first), and in a clean one
// (PATH and HOME only), as korvi runs here.
//
// Usage: pipeline_bench [CORPUS_DIR] [KORVI_BINARY]
//   CORPUS_DIR defaults to $KORVI_CORPUS, else ../shared/corpus beside the source tree;
//   KORVI_BINARY defaults to bin/korvi in this program's build directory.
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "bench/corpus.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/syntactic_parser.h"
#include "model/usage.h"
#include "platform/http_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// The program `name` found on PATH, or empty.
fs::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Start-up against node: the programs run in turn, so that load on the machine falls on
// all of them alike.
void startupRows(const fs::path& korvi, const std::vector<std::string>& env,
                 const fs::path& scratch) {
  const fs::path node = onPath("node");
  if (node.empty()) {
    std::printf("\nnode is not on PATH: no start-up rows\n");
    return;
  }
  std::vector<std::string> callerEnv;
  for (char** entry = environ; *entry; ++entry) callerEnv.emplace_back(*entry);
  const fs::path oneLine = scratch / "one-line.txt";
  std::ofstream(oneLine) << "One line of text.\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const std::vector<std::string>& env;
    std::vector<double> times;
  } rows[] = {
      {"node -e 0", {node.string(), "-e", "0"}, callerEnv, {}},
      {"node -e 0, clean environment", {node.string(), "-e", "0"}, env, {}},
      {"korvi --version", {korvi.string(), "--version"}, env, {}},
      {"korvi convert, one line",
       {korvi.string(), "convert", "--mode", "syntactic", oneLine.string()}, env, {}},
  };
  constexpr int kStartRuns = 21;
  for (int run = 0; run < kStartRuns; ++run) {
    for (Row& row : rows) row.times.push_back(runProcess(row.args, row.env));
  }
  const double nodeTime = median(rows[0].times);
  const double cleanNodeTime = median(rows[1].times);
  std::printf("\nstart-up, median of %d runs each, in turn\n", kStartRuns);
  for (const Row& row : rows) {
    const double seconds = median(row.times);
    std::printf("%-34s %9.2f ms  %6.3f of node  %6.3f of clean node\n", row.name, seconds * 1e3,
                seconds / nodeTime, seconds / cleanNodeTime);
  }
  std::printf("(aim: korvi at most 0.15 of node)\n");
}

void report(const char* name, std::size_t bytes, double seconds, double baseline) {
  std::printf("%-40s %9.2f ms  %8.1f MB/s  %8.1fx byte scan\n", name, seconds * 1e3,
              static_cast<double>(bytes) / seconds / 1e6, seconds / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : bench::defaultCorpusDir();
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path korvi =
      argc > 2 ? fs::path(argv[2]) : self.parent_path().parent_path() / "bin" / "korvi";

  const std::vector<std::string> pageTexts = bench::loadPages(corpus);
  const std::vector<std::string> answerTexts = bench::loadAnswers(corpus);
  if (pageTexts.empty() || answerTexts.empty()) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }

  bench::OfflinePipeline offline;
  model::Settings& settings = offline.settings;
  auto convertAll = [&](const std::vector<std::string>& texts) {
    std::size_t atoms = 0;
    for (const std::string& text : texts) {
      atoms +=
          base::runUntilComplete(offline.pipeline.pageToAtoms(text, "bench", "Page", true)).size();
    }
    sink = atoms;
  };

  constexpr int kRuns = 5;
  std::printf("pages: %zu files, %zu bytes; answers: %zu texts, %zu bytes\n", pageTexts.size(),
              bench::totalBytes(pageTexts), answerTexts.size(), bench::totalBytes(answerTexts));

  const double pageScan = medianSeconds(kRuns * 4, [&] { byteScan(pageTexts); });
  report("byte scan, pages", bench::totalBytes(pageTexts), pageScan, pageScan);
  settings.parserMode = model::ParserMode::kSyntactic;
  settings.syntacticDeep = false;
  report("pageToAtoms syntactic, pages", bench::totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);
  settings.syntacticDeep = true;
  report("pageToAtoms syntactic deep, pages", bench::totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);
  settings.parserMode = model::ParserMode::kAi;
  report("pageToAtoms ai, pages", bench::totalBytes(pageTexts),
         medianSeconds(kRuns, [&] { convertAll(pageTexts); }), pageScan);

  const double answerScan = medianSeconds(kRuns * 4, [&] { byteScan(answerTexts); });
  report("byte scan, answers", bench::totalBytes(answerTexts), answerScan, answerScan);
  report("pageToAtoms ai, answers", bench::totalBytes(answerTexts),
         medianSeconds(kRuns, [&] { convertAll(answerTexts); }), answerScan);

  // Hostile nesting: what a page can hold under the endpoint's 2 MiB limit. The deep split is
  // the extract flow's parse; the expansion parses deep whatever the settings say.
  std::printf("\nhostile nesting, 2 MiB\n");
  settings.parserMode = model::ParserMode::kSyntactic;
  settings.syntacticDeep = true;
  for (const auto& [name, unit] :
       {std::pair{"unclosed divs", "<div>"}, std::pair{"nested lists", "<ul><li>item "}}) {
    // A heading first, so that the page reads as HTML.
    std::string page = "<h2>" + std::string(name) + "</h2>";
    while (page.size() < (2U << 20)) page += unit;
    const std::vector<std::string> hostile = {page};
    const double scan = medianSeconds(kRuns * 4, [&] { byteScan(hostile); });
    report((std::string(name) + ", byte scan").c_str(), page.size(), scan, scan);
    report((std::string(name) + ", pageToAtoms deep").c_str(), page.size(),
           medianSeconds(kRuns, [&] { convertAll(hostile); }), scan);
    model::Atom atom;
    atom.id = "hostile";
    atom.title = name;
    atom.raw_content = page;
    report((std::string(name) + ", splitAtomSyntactic").c_str(), page.size(),
           medianSeconds(kRuns, [&] { sink = model::splitAtomSyntactic(atom, "bench").size(); }),
           scan);
  }

  // The whole command line: process start, settings, parse, output, over the largest pages
  // of the corpus in one file.
  std::vector<fs::path> bySize = bench::sortedFiles(corpus / "pages", ".html");
  std::sort(bySize.begin(), bySize.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  const base::TempDir scratch("korvi-bench");
  const fs::path input = scratch.path() / "largest-pages.html";
  std::string joined;
  for (std::size_t i = 0; i < std::min(kWholeProcessPages, bySize.size()); ++i) {
    joined += bench::readFile(bySize[i]);
  }
  std::ofstream(input, std::ios::binary) << joined;
  const std::vector<std::string> inputText = {joined};
  const double inputScan = medianSeconds(kRuns * 4, [&] { byteScan(inputText); });
  const fs::path config = scratch.path() / "config";
  fs::create_directories(config);
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(),
                                        "HOME=" + config.string(), "PATH=/usr/bin:/bin"};
  std::printf("\nkorvi convert over the %zu largest pages in one file (%zu bytes), %u cores\n",
              kWholeProcessPages, joined.size(), std::thread::hardware_concurrency());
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
  startupRows(korvi, env, config);
  return 0;
}
