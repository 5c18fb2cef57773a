#include "model/noise_filter.h"

#include <memory>
#include <vector>

#include "base/regex.h"
#include "base/utf8.h"

namespace model {
namespace {

constexpr base::RegexOptions kCaseless{.caseless = true};
// Far longer than any phrase of the tail patterns (at most about 60 characters).
constexpr std::size_t kTailWindow = 4096;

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
  std::vector<std::string_view> kept;
  for (std::string_view paragraph : paragraphBreak.split(valid.view())) {
    const std::string_view content = base::trimJs(paragraph);
    if (content.empty()) continue;
    if (!paragraphFiller.test(content)) kept.push_back(paragraph);
  }
  if (kept.empty()) return {};
  // The result is the kept paragraphs joined and trimmed, with the tail of the last one cut.
  std::string_view last = kept.back();
  for (const auto& pattern : tailFiller) {
    // A tail is blanks, a short phrase, perhaps a full stop and blanks to the end, so a match
    // starts no earlier than the blanks before the last kTailWindow bytes of text: searching
    // from there finds the same match as searching the whole paragraph, which a page of one
    // long paragraph would make six passes over the page.
    std::size_t from = base::trimEndJs(last).size();
    from = from > kTailWindow ? from - kTailWindow : 0;
    while (from > 0 && (static_cast<unsigned char>(last[from]) & 0xC0) == 0x80) --from;
    from = base::trimEndJs(last.substr(0, from)).size();  // back to the start of those blanks
    if (auto match = pattern->search(last, from)) last = last.substr(0, match->begin());
    last = base::trimEndJs(last);
  }
  kept.back() = last;
  std::size_t size = 0;
  for (std::string_view paragraph : kept) size += paragraph.size() + 2;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += kept[i];
  }
  const std::string_view trimmed = base::trimJs(joined);
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

}  // namespace model
