#include "ui/page_import.h"

#include <utility>

#include "base/utf8.h"
#include "model/syntactic_parser.h"

namespace ui {

std::string pageSessionTitle(const std::optional<std::string>& pageTitle) {
  if (!pageTitle) return std::string(kUntitledPage);
  return std::string(base::truncateUtf16(*pageTitle, kSessionTitleUnits));
}

bool pageImportKeepsNoise(const base::Choice<model::ParserMode>& parserMode, bool includeNoise) {
  return parserMode != model::ParserMode::kSyntactic && includeNoise;
}

namespace {

// The first place of `needle` (lower-case ASCII) in `text` from `from` on, ASCII letters
// compared without case; npos when there is none.
std::size_t findCaseless(std::string_view text, std::string_view needle, std::size_t from) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// The first "<title", up to its first ">", then the text up to the first "</title>" after
// it: what /<title[^>]*>([\s\S]*?)<\/title>/i finds, without compiling a pattern (a
// one-line page is converted in the time that would take).
std::optional<std::string> documentTitle(std::string_view html) {
  const base::ValidUtf8 valid(html);
  const std::string_view text = valid.view();
  const std::size_t open = findCaseless(text, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = text.find('>', open + 6);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = findCaseless(text, "</title>", start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string title = model::stripTags(text.substr(start + 1, end - start - 1));
  if (title.empty()) return std::nullopt;
  return title;
}

base::Task<PageAtoms> decomposePage(model::Pipeline& pipeline, std::string html,
                                    std::string sessionId, std::optional<std::string> pageTitle,
                                    bool includeNoise) {
  std::string fallbackTitle = pageTitle ? std::move(*pageTitle) : std::string(kUntitledPage);
  PageAtoms page;
  page.atoms = co_await pipeline.pageToAtoms(std::move(html), std::move(sessionId),
                                             std::move(fallbackTitle), includeNoise);
  for (const model::Atom& atom : page.atoms) {
    if (!atom.parent_id) {
      page.rootTitle = atom.title;
      break;
    }
  }
  co_return page;
}

}  // namespace ui
