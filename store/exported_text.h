// The text an atom carries into an exported file (canvas, outline) beside its title.
//
// An atom edited by the user, or made by an expansion that writes a body, exports that body.
// Atoms cut by the splitters hold their text only in `raw_content`, so for them the body is
// read from the raw text: its text form by kind (HTML as text, with paragraph and line breaks
// where the page has them; Markdown, chat and plain text as written), less what the atom's
// children were cut from and less a first line that only repeats the title.
//
// What the children were cut from is read from the data, not from how the atoms were made:
// the raw text is taken line by line (for HTML, the lines of its text form), and a line is
// the children's when the text of a child, white space left out, is found in the atom's text
// (searched in the children's order, each after the one before) and runs through that line.
// So a page's root, whose sections are all cut from it, exports no text of its own; a
// Markdown section that was expanded keeps the lines before its first sub-heading; a
// section whose paragraphs became blocks keeps only what no block holds (a short line the
// split dropped), and a child whose text was written anew (a model's summary) takes nothing
// from its parent. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace store {

// The body each atom of `atoms` exports, in the same order. Children are the atoms of the
// list whose `parent_id` names the atom, noise atoms and those a collapse hides included.
std::vector<std::string> exportedBodies(const std::vector<model::Atom>& atoms);

// The text form of a raw content: for markup, its text with one blank line between blocks
// (paragraphs, headings, list items, table cells), a line break for each <br>, preformatted
// text as it stands and every character reference decoded; anything else as it is.
std::string rawContentText(std::string_view raw);

}  // namespace store
