// How a page becomes a session: the rules the window's extract flow follows, and which
// `korvi convert` applies the same way ("as the window would").
//
// - The session's title is the first 50 UTF-16 units of the page's title; a page without a
//   title gives "Extracted page". An empty title is a title: it gives an empty one.
// - The page's atoms come from the page-to-atoms pipeline in the settings' parser mode,
//   with the page's title in full (or the session title) as the root's fallback title.
// - A syntactic import always filters noise, whatever was asked.
// - The session's subtitle becomes the title of the root, the first atom without a parent.
//
// Interface thread (the pipeline's rule); documentTitle and the title rules are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"
#include "model/pipeline.h"
#include "model/types.h"

namespace ui {

inline constexpr std::string_view kUntitledPage = "Extracted page";
inline constexpr std::size_t kSessionTitleUnits = 50;

std::string pageSessionTitle(const std::optional<std::string>& pageTitle);

bool pageImportKeepsNoise(const base::Choice<model::ParserMode>& parserMode, bool includeNoise);

// The text of the page's <title> element with its tags stripped, which is what the browser
// extension sends as the page's title; nullopt when there is none or it is empty.
std::optional<std::string> documentTitle(std::string_view html);

struct PageAtoms {
  std::vector<model::Atom> atoms;
  std::optional<std::string> rootTitle;  // the session's new subtitle, when there is a root
};

// The page cut into the first atoms of session `sessionId`. Never fails (the pipeline's
// rule).
base::Task<PageAtoms> decomposePage(model::Pipeline& pipeline, std::string html,
                                    std::string sessionId, std::optional<std::string> pageTitle,
                                    bool includeNoise);

}  // namespace ui
