// Parser benchmark: throughput of the syntactic parser over the page and answer corpus,
// against a plain pass over the same bytes (counting '<') measured in the same run; then
// the cost per byte of every operation on hostile inputs at two sizes, which shows whether
// time grows in proportion to the input.
//
// Usage: parser_bench [corpus directory] [--quick]
// The corpus directory defaults to $KORVI_CORPUS, else ../shared/corpus beside the source
// tree. It holds pages/*.html and answers/*.jsonl (one JSON object with "output" a line).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench/corpus.h"
#include "model/noise_filter.h"
#include "model/syntactic_parser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path corpusDir(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--quick") return argv[i];
  }
  return bench::defaultCorpusDir();
}

// Seconds per pass of `work` over every text, best of `rounds`.
double secondsPerPass(const std::vector<std::string>& texts, int rounds,
                      const std::function<std::size_t(const std::string&)>& work) {
  double best = 1e30;
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (const auto& text : texts) sink += work(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (sink == 42) std::puts("");  // keeps the work from being optimised away
  return best;
}

std::size_t countOpenAngles(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '<';
  return count;
}

struct Operation {
  const char* name;
  std::function<std::size_t(const std::string&)> run;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"detectFormat", [](const std::string& t) { return std::size_t(model::detectFormat(t)); }},
      {"stripTags", [](const std::string& t) { return model::stripTags(t).size(); }},
      {"splitHtmlSections",
       [](const std::string& t) { return model::splitHtmlSections(t).size(); }},
      {"splitHtmlSections deep",
       [](const std::string& t) { return model::splitHtmlSections(t, true).size(); }},
      {"filterNoiseHeuristic",
       [](const std::string& t) { return model::filterNoiseHeuristic(t).size(); }},
      {"splitMarkdownSections",
       [](const std::string& t) { return model::splitMarkdownSections(t).size(); }},
      {"splitChatTurns", [](const std::string& t) { return model::splitChatTurns(t).size(); }},
      {"deriveRootTitle",
       [](const std::string& t) { return model::deriveRootTitle(t, "q").size(); }},
      {"splitAtomMarkdown",
       [](const std::string& t) {
         model::Atom atom;
         atom.raw_content = t;
         return model::splitAtomMarkdown(atom, "s").size();
       }},
      {"splitAtomSyntactic",
       [](const std::string& t) {
         model::Atom atom;
         atom.raw_content = t;
         return model::splitAtomSyntactic(atom, "s").size();
       }},
  };
  return all;
}

void throughput(const char* corpusName, const std::vector<std::string>& texts,
                const std::vector<const char*>& names, int rounds) {
  const double mb = static_cast<double>(bench::totalBytes(texts)) / 1e6;
  const double base = secondsPerPass(texts, rounds, countOpenAngles);
  std::printf("\n%s: %zu texts, %.1f MB; baseline (count '<'): %.0f MB/s\n", corpusName,
              texts.size(), mb, mb / base);
  std::printf("  %-26s %10s %14s\n", "operation", "MB/s", "baseline/op");
  for (const Operation& op : operations()) {
    if (std::find_if(names.begin(), names.end(),
                     [&](const char* n) { return std::string(n) == op.name; }) == names.end()) {
      continue;
    }
    const double seconds = secondsPerPass(texts, rounds, op.run);
    std::printf("  %-26s %10.1f %13.1fx\n", op.name, mb / seconds, seconds / base);
  }
}

// Hostile inputs of about `bytes` bytes.
std::vector<std::pair<std::string, std::string>> hostileInputs(std::size_t bytes) {
  const auto repeat = [bytes](const std::string& unit) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
  };
  std::string invalid;
  invalid.reserve(bytes);
  unsigned state = 12345;
  while (invalid.size() < bytes) {
    state = state * 1103515245 + 12345;
    invalid.push_back(static_cast<char>(state >> 16));
  }
  return {
      {"nested <div>", repeat("<div>")},
      {"unclosed <h1>", repeat("<h1>")},
      {"unclosed <h2>x", repeat("<h2>x")},
      {"nested <p><b><ul><li>", repeat("<p><b><ul><li>x")},
      {"sections", repeat("<h2>Title</h2><p>Some text in a paragraph.</p><ul><li>item</li></ul>")},
      {"one line of words", repeat("word ")},
      {"one line of blanks", "a" + repeat(" ") + "b"},
      {"one line of no-break spaces", "a" + repeat("\u00a0") + "b"},
      {"markdown headings", repeat("## h\ntext\n- **a**: b\n")},
      {"hash lines", repeat("#\n")},
      {"speaker labels", repeat("User   ")},
      {"blank lines", repeat("\n\n x")},
      {"NUL bytes", repeat(std::string("\0<h1>\0</h1>\0", 13))},
      {"invalid UTF-8", invalid},
  };
}

void scaling(std::size_t small) {
  std::printf("\nHostile inputs: ns per byte at %zu KB and %zu KB (similar figures: linear)\n",
              small / 1000, 2 * small / 1000);
  const auto smallInputs = hostileInputs(small);
  const auto largeInputs = hostileInputs(2 * small);
  for (std::size_t i = 0; i < smallInputs.size(); ++i) {
    std::printf("  %s\n", smallInputs[i].first.c_str());
    for (const Operation& op : operations()) {
      double perByte[2];
      const std::string* inputs[2] = {&smallInputs[i].second, &largeInputs[i].second};
      for (int k = 0; k < 2; ++k) {
        const double seconds = secondsPerPass({*inputs[k]}, 1, op.run);
        perByte[k] = seconds * 1e9 / static_cast<double>(inputs[k]->size());
      }
      std::printf("    %-26s %9.2f %9.2f\n", op.name, perByte[0], perByte[1]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick |= std::string(argv[i]) == "--quick";
  const fs::path dir = corpusDir(argc, argv);
  if (!fs::is_directory(dir / "pages") || !fs::is_directory(dir / "answers")) {
    std::fprintf(stderr, "parser_bench: no corpus at %s (pass its directory)\n", dir.c_str());
    return 1;
  }
  const int rounds = quick ? 1 : 3;
  throughput("pages", bench::loadPages(dir),
             {"detectFormat", "stripTags", "splitHtmlSections", "splitHtmlSections deep",
              "filterNoiseHeuristic"},
             rounds);
  throughput("answers", bench::loadAnswers(dir),
             {"detectFormat", "filterNoiseHeuristic", "splitMarkdownSections", "deriveRootTitle",
              "splitAtomMarkdown"},
             rounds);
  // Nesting past 512 levels is left out before the HTML parser runs, so nested markup costs
  // the same per byte at both sizes; below that depth each tag still costs in proportion to it.
  scaling(quick ? 50'000 : 100'000);
  return 0;
}
