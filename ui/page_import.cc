#include "ui/page_import.h"

#include <utility>

#include "base/regex.h"
#include "base/utf8.h"
#include "model/syntactic_parser.h"

namespace ui {

std::string pageSessionTitle(const std::optional<std::string>& pageTitle) {
  if (!pageTitle) return std::string(kUntitledPage);
  return std::string(base::truncateUtf16(*pageTitle, kSessionTitleUnits));
}

bool pageImportKeepsNoise(std::string_view parserMode, bool includeNoise) {
  return parserMode != "syntactic" && includeNoise;
}

std::optional<std::string> documentTitle(std::string_view html) {
  static const base::Regex kTitle(R"(<title[^>]*>([\s\S]*?)<\/title>)", {.caseless = true});
  const base::ValidUtf8 valid(html);
  std::optional<base::Regex::Match> match = kTitle.search(valid.view());
  if (!match) return std::nullopt;
  std::string title = model::stripTags(match->group(valid.view(), 1));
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
