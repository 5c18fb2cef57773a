// The text an atom carries into an exported file (canvas, outline) beside its title.
//
// An atom edited by the user, or made by an expansion that writes a body, exports that body.
// Atoms cut by the splitters hold their text only in `raw_content`, so for them the body is
// read from the raw text, in its text form by kind: HTML as text, with paragraph and line
// breaks where the page has them; Markdown, chat and plain text as written. A first line that
// only repeats the title (the heading the section was cut at) is left out, and so is a text
// that says no more than the title (a block or a chat turn, whose title is its text).
//
// An atom whose text was cut into its children exports none of it: the children carry it,
// so every part of the text is written once. Whether it was is read from the data, not from
// how the atoms were made: some child's raw content stands in the atom's as it is, or the
// child's text, white space left out, stands in the atom's text. So a page's root (its
// sections are pieces of it), a section split deep (its blocks are its paragraphs), an
// expanded Markdown section and the root of an answer or a transcript export no text of
// their own, while an atom whose children were written anew (a model's decomposition) keeps
// its text, and so does one whose children were all deleted. Text that a split dropped (a
// paragraph too short to be a block, the lines before a section's first sub-heading) is
// not written, as the expansion left it out of the cards too.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace store {

// The body each atom of a list exports. An atom's children are the atoms of the list whose
// `parent_id` names it, noise atoms and those a collapse hides included. All are worked out
// at construction; the list must outlive the object, unchanged (a body given is not copied).
class ExportedBodies {
 public:
  explicit ExportedBodies(const std::vector<model::Atom>& atoms);

  // Of the atom at `index` in the list.
  std::string_view operator[](std::size_t index) const;

 private:
  const std::vector<model::Atom>& atoms_;
  std::vector<std::optional<std::string>> read_;  // for each atom without a body of its own
};

// The text form of a raw content: for markup, its text with a blank line between blocks
// (paragraphs, headings, list items, quotes), a line break for each <br> and between table
// cells, preformatted text as it stands, every character reference decoded and scripts and
// style sheets left out; anything else as it is.
std::string rawContentText(std::string_view raw);

}  // namespace store
