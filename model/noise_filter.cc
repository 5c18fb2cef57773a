#include "model/noise_filter.h"

#include <memory>
#include <vector>

#include "base/regex.h"
#include "base/utf8.h"

namespace model {
namespace {

constexpr base::RegexOptions kCaseless{.caseless = true};

// One pattern that matches where any of `patterns` does: a single engine call per paragraph.
template <std::size_t N>
std::string anyOf(const std::array<std::string_view, N>& patterns) {
  std::string combined;
  for (std::string_view pattern : patterns) {
    if (!combined.empty()) combined += '|';
    combined += "(?:";
    combined += pattern;
    combined += ')';
  }
  return combined;
}

std::vector<std::unique_ptr<base::Regex>> compileEach(
    const std::array<std::string_view, noiseTailPatterns.size()>& patterns) {
  std::vector<std::unique_ptr<base::Regex>> compiled;
  for (std::string_view pattern : patterns) {
    compiled.push_back(std::make_unique<base::Regex>(pattern, kCaseless));
  }
  return compiled;
}

}  // namespace

std::string filterNoiseHeuristic(std::string_view input) {
  static const base::Regex paragraphBreak("\\n{2,}");
  static const base::Regex paragraphFiller(anyOf(noiseParagraphPatterns), kCaseless);
  static const auto tailFiller = compileEach(noiseTailPatterns);

  base::ValidUtf8 valid(input);
  std::vector<std::string> kept;
  for (std::string_view paragraph : paragraphBreak.split(valid.view())) {
    const std::string_view content = base::trimJs(paragraph);
    if (content.empty()) continue;
    if (!paragraphFiller.test(content)) kept.emplace_back(paragraph);
  }
  if (!kept.empty()) {
    std::string& last = kept.back();
    for (const auto& pattern : tailFiller) {
      if (auto match = pattern->search(last)) last.erase(match->begin());
      last.erase(base::trimEndJs(last).size());
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += kept[i];
  }
  return std::string(base::trimJs(joined));
}

}  // namespace model
