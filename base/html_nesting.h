// A bound on how deep HTML markup nests, applied before the HTML parser sees it.
//
// Tree construction spends time in proportion to the depth of its stack of open elements
// on most tags (the "is there a p element in button scope" walk), so markup that opens
// element after element and never closes them takes minutes: 100,000 unclosed divs, a
// list nested 100,000 deep. Browsers cap the tree they build at 512 levels; gumbo has no
// such limit and no hook to add one. limitNesting follows the parser's stack of open
// elements with the same tree-construction rules (a fragment parsed in a div, as
// HtmlDocument parses it: insertion modes, implied end tags, scopes, the list of active
// formatting elements, tables, select, template, foreign content, raw text) and leaves out
// every start tag that would open an element below the limit, with the end tags that
// would close those elements again. Their text stays, in the deepest element allowed;
// the text of a raw-text element left out (script, style, textarea, ...) is escaped so
// that it stays text.
//
// Markup that never opens an element below the limit is returned unchanged (nullopt):
// every tree of normal depth is parsed from its own bytes. Where the rules followed here
// and gumbo's could part (a tag that closes elements on its way to opening one past the
// limit is kept, so the stack may pass the limit by a few levels), the result stays
// bounded; the bound, not an exact 512, is what keeps the parse fast.
//
// Gumbo 0.10.1 as Debian builds it keeps its assertions, and two kinds of foreign content
// (SVG, MathML) make one fail, which aborts the whole process: an SVG or MathML element
// named as an HTML element that sets the insertion mode (table, select, td, template, body,
// html, ...; no SVG or MathML element has such a name), and a CDATA section at an
// integration point inside a table. Those are rewritten too, whatever the depth (the element
// left out, the section made plain text), so such markup is never returned unchanged.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The deepest an element may be nested in a parsed fragment (a top-level element is 1).
inline constexpr std::size_t kMaxHtmlDepth = 512;

// What becomes of the text of scripts and style sheets. kInBlocksOnly leaves it out (the
// elements stay, empty) unless a paragraph, quote, preformatted block or list item holds
// them: a reader of those blocks' text alone loses nothing, and the parser is spared what is
// often half of a page.
enum class ScriptText { kKeep, kInBlocksOnly };

// `markup` with what would nest deeper than `maxDepth` left out (and script text as
// `scripts` says), or nullopt when nothing would change. `markup` must be valid UTF-8.
std::optional<std::string> limitNesting(std::string_view markup,
                                        std::size_t maxDepth = kMaxHtmlDepth,
                                        ScriptText scripts = ScriptText::kKeep);

}  // namespace base
