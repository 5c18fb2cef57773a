// The syntactic parser: turns text into sections and atoms without asking any model.
//
// It recognises four kinds of input (HTML, a chat transcript, Markdown, plain text), cuts
// a text into sections by the structure its kind offers (heading elements, speaker turns,
// Markdown headings, bullet items), builds atoms with their parent links and depths, and
// picks the title of a parse's root atom.
//
// Every function is pure apart from drawing fresh ids (base::newUuid) and reading the
// clock (base::nowMs) for the atoms it creates, and none of them fails: input without the
// structure sought gives an empty list, the fallback title or a single child. Invalid
// UTF-8 is read as a browser reads it, each bad sequence becoming U+FFFD, so the text
// around it is kept. Lengths ("longer than 3 characters", "the first 60 characters")
// count UTF-16 code units, as the interface does, and a cut never splits a character.
//
// Threads: any; the patterns are compiled once and shared (see base/regex.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace model {

enum class FormatKind { kHtml, kChat, kMarkdown, kText };

// "html", "chat", "markdown" or "text".
std::string_view formatKindName(FormatKind kind);

// html if the text holds an opening h1-h6, p or article tag; chat if a line begins with a
// speaker label (User, Human, Assistant, AI and a colon); markdown if a line begins with
// one to three number signs and a heading text; text otherwise.
FormatKind detectFormat(std::string_view text);

// Tags become blanks, the five basic entities are decoded (&amp; first), white space runs
// become one blank, and the result is trimmed.
std::string stripTags(std::string_view text);

// Sections cut before every heading tag, with parents by heading level; text before the
// first heading (or a heading never closed) is an "Introduction" root. With `deep`, each
// section is followed by its paragraph, quote, preformatted and list-item blocks.
std::vector<Section> splitHtmlSections(std::string_view html, bool deep = false);

// The blocks of one piece of a page (a heading and what follows it, up to the next
// heading), each a child of the section at `sectionIndex`.
std::vector<Section> collectDeepBlocks(std::string_view piece, std::size_t sectionIndex);

// One top-level section per speaker turn, titled "Speaker: text".
std::vector<Section> splitChatTurns(std::string_view text);

// One top-level section per level-1 or level-2 Markdown heading, with "Intro" for the text
// before the first one.
std::vector<Section> splitMarkdownSections(std::string_view text);

// The first # or ## heading, else the first h1 element, else the first line longer than
// 8 characters that does not open with a preamble ("Sure", "Here is", ...), else
// `fallback`.
std::string deriveRootTitle(std::string_view text, std::string_view fallback);

Atom makeRootAtom(std::string title, std::string rawContent, std::string sessionId,
                  std::string body);

// Atoms for `sections`, in the same order: top-level sections hang on `anchorId` at
// `baseDepth`, the others one level below their parent. A parent index that does not name
// an earlier section is read as none.
std::vector<Atom> sectionsToAtoms(std::vector<Section> sections, std::string_view sessionId,
                                  std::string_view anchorId, int baseDepth = 1);

// One level deeper into a Markdown atom: its next level of sub-headings, else its bullet
// items; may be empty.
std::vector<Atom> splitAtomMarkdown(const Atom& atom, std::string_view sessionId);

// A syntactic split of one atom's raw content (HTML in deep mode, or Markdown); a single
// child repeating the atom when there is no structure.
std::vector<Atom> splitAtomSyntactic(const Atom& atom, std::string_view sessionId);

}  // namespace model
