// A session as a Markdown outline, the form every notes program reads: the tree in order,
// levels 0 to 5 as headings "#" to "######", deeper levels as nested list items, each atom's
// body as its paragraphs, and the links at the end as "A → B: note".
//
// The body is the one the atom exports (store/exported_text.h): a section cut from a page
// or an answer brings its own text. Bodies are written as they are (they are usually
// Markdown already), except that a line which would become a heading of its own is kept
// from it, so the outline's levels are the tree's. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "base/desktop.h"
#include "model/types.h"
#include "store/types.h"

namespace store {

// The save dialog's filter for outlines: "Markdown" with the extension "md".
base::FileFilter markdownFileFilter();

// With `includeNoise` noise atoms are written with the mark " (noise)" after their title;
// without it they are left out, and their children take their place in the tree.
std::string markdownOutline(const std::vector<model::Atom>& atoms,
                            const std::vector<SkiaLink>& links, bool includeNoise);

}  // namespace store
