#include "store/exported_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "base/html.h"
#include "base/utf8.h"
#include "model/syntactic_parser.h"
#include "store/markdown_text.h"

namespace store {
namespace {

// --- Markup as text ----------------------------------------------------------------------
// The parser gives an element's text without the breaks a browser draws between blocks, so
// the breaks are marked in the markup first, right after the tags that make them, by
// characters of the last private-use plane (which pages do not use, and which the parser
// keeps as text wherever it puts them; a mark after a table's own tags may be moved before
// the table, which only breaks the text there once more).
// Scripts and style sheets are marked too, for the parser keeps their text in small markup.
enum class Mark : unsigned char {
  kParagraph = 0xB0,
  kLine,
  kPreStart,
  kPreEnd,
  kHiddenStart,
  kHiddenEnd,
};
constexpr std::string_view kMarkLead = "\xF4\x8F\xBF";  // U+10FFF0 to U+10FFF5: F4 8F BF B0 to B5

constexpr std::size_t kMarkSize = 4;

std::string markText(Mark mark) {
  return std::string(kMarkLead) + static_cast<char>(mark);
}

std::optional<Mark> markAt(std::string_view text, std::size_t at) {
  if (text.substr(at, kMarkLead.size()) != kMarkLead || at + kMarkLead.size() >= text.size()) {
    return std::nullopt;
  }
  const auto code = static_cast<unsigned char>(text[at + kMarkLead.size()]);
  if (code < 0xB0 || code > 0xB5) return std::nullopt;
  return static_cast<Mark>(code);
}

constexpr std::array<std::string_view, 42> kBlockTags = {
    "address",  "article",    "aside",   "blockquote", "body",   "caption", "center",
    "dd",       "details",    "dialog",  "dir",        "div",    "dl",      "dt",
    "fieldset", "figcaption", "figure",  "footer",     "form",   "h1",      "h2",
    "h3",       "h4",         "h5",      "h6",         "header", "hgroup",  "hr",
    "html",     "legend",     "li",      "main",       "menu",   "nav",     "ol",
    "p",        "section",    "summary", "table",      "ul",     "head",    "title"};

std::optional<Mark> markForTag(std::string_view name, bool closing) {
  if (name == "br") return Mark::kLine;
  if (name == "td" || name == "th") return Mark::kLine;
  if (name == "pre") return closing ? Mark::kPreEnd : Mark::kPreStart;
  if (std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end()) {
    return Mark::kParagraph;
  }
  return std::nullopt;
}

// The end of the tag that opens at `open` (just past its '>'), or npos when it never ends.
// A quoted attribute value may hold a '>'.
std::size_t tagEnd(std::string_view html, std::size_t open) {
  for (std::size_t at = open + 1; at < html.size(); ++at) {
    if (html[at] == '>') return at + 1;
    if (html[at] != '=') continue;
    std::size_t value = at + 1;
    while (value < html.size() && std::isspace(static_cast<unsigned char>(html[value]))) ++value;
    if (value < html.size() && (html[value] == '"' || html[value] == '\'')) {
      const std::size_t close = html.find(html[value], value + 1);
      if (close == std::string_view::npos) return close;
      at = close;
    }
  }
  return std::string_view::npos;
}

bool isRawTextElement(std::string_view name) {
  static constexpr std::string_view kNames[] = {"script", "style",  "textarea", "title",
                                                "xmp",    "iframe", "noembed",  "noframes"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Where the end tag of the raw-text element `name` begins, from `from` on (npos: never).
std::size_t rawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > html.size()) return std::string_view::npos;
    const bool same =
        std::equal(name.begin(), name.end(), html.begin() + at + 2,
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (same && (after == html.size() || html[after] == '>' || html[after] == '/' ||
                 std::isspace(static_cast<unsigned char>(html[after])))) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The markup with a mark after every tag that breaks the text and around the text of
// scripts and style sheets (any mark the text held of its own left out). The text of
// raw-text elements is passed over, so that markup quoted in a script marks nothing.
std::string withBreakMarks(std::string_view html) {
  std::string out;
  out.reserve(html.size() + html.size() / 16);
  std::size_t copied = 0;
  auto copyUpTo = [&](std::size_t end) {
    for (std::size_t at = copied; at < end;) {
      if (markAt(html, at)) {
        at += kMarkSize;
      } else {
        out.push_back(html[at++]);
      }
    }
    copied = end;
  };
  for (std::size_t open = html.find('<'); open != std::string_view::npos;
       open = html.find('<', open + 1)) {
    const bool closing = open + 1 < html.size() && html[open + 1] == '/';
    const std::size_t nameStart = open + (closing ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) {
      ++nameEnd;
    }
    if (nameEnd == nameStart || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) {
      continue;
    }
    std::string name(html.substr(nameStart, nameEnd - nameStart));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool rawText = !closing && isRawTextElement(name);
    const std::optional<Mark> mark = markForTag(name, closing);
    if (!mark && !rawText) continue;
    const std::size_t end = tagEnd(html, open);
    if (end == std::string_view::npos) break;
    copyUpTo(end);
    open = end - 1;
    if (mark) out += markText(*mark);
    if (!rawText) continue;
    const std::size_t textEnd = rawTextEnd(html, end, name);
    if (textEnd == std::string_view::npos) break;
    const bool hidden = name == "script" || name == "style";
    if (hidden) out += markText(Mark::kHiddenStart);
    copyUpTo(textEnd);
    if (hidden) out += markText(Mark::kHiddenEnd);
    open = textEnd - 1;  // the end tag is read next
  }
  copyUpTo(html.size());
  return out;
}

// Text gathered into paragraphs of lines. Blank lines count only inside preformatted text.
class TextBlocks {
 public:
  void addLine(std::string_view line, bool preformatted) {
    if (line.empty() && (!preformatted || paragraph_.empty())) return;
    if (!paragraph_.empty()) paragraph_ += '\n';
    paragraph_ += line;
  }
  void endParagraph() {
    const std::string_view text = base::trimEndJs(paragraph_);
    if (!text.empty()) {
      if (!out_.empty()) out_ += "\n\n";
      out_ += text;
    }
    paragraph_.clear();
  }
  std::string take() {
    endParagraph();
    return std::move(out_);
  }

 private:
  std::string out_;
  std::string paragraph_;
};

std::string markupText(std::string_view input) {
  const base::ValidUtf8 valid(input);
  // The empty element first gives the fragment a top-level element, whose parent holds
  // all of the fragment's text, the text outside any element included.
  const base::HtmlDocument document = base::HtmlDocument::parseFragment(
      "<span></span>" + withBreakMarks(valid.view()), base::ScriptText::kInBlocksOnly);
  const std::string text = document.topLevel().front().parent()->textContent();

  TextBlocks blocks;
  int preDepth = 0;
  int hiddenDepth = 0;
  auto addSegment = [&](std::string_view segment) {
    if (hiddenDepth > 0) return;
    if (preDepth == 0) {
      blocks.addLine(base::trimJs(base::collapseJsSpace(segment)), false);
      return;
    }
    for (std::size_t start = 0; start <= segment.size();) {
      std::size_t end = segment.find('\n', start);
      if (end == std::string_view::npos) end = segment.size();
      blocks.addLine(base::trimEndJs(segment.substr(start, end - start)), true);
      start = end + 1;
    }
  };
  std::size_t start = 0;
  for (std::size_t at = text.find(kMarkLead); at != std::string::npos;
       at = text.find(kMarkLead, at + 1)) {
    const std::optional<Mark> mark = markAt(text, at);
    if (!mark) continue;
    addSegment(std::string_view(text).substr(start, at - start));
    switch (*mark) {
      case Mark::kLine:
        break;
      case Mark::kParagraph:
        blocks.endParagraph();
        break;
      case Mark::kPreStart:
        blocks.endParagraph();
        ++preDepth;
        break;
      case Mark::kPreEnd:
        blocks.endParagraph();
        preDepth = std::max(0, preDepth - 1);
        break;
      case Mark::kHiddenStart:
        ++hiddenDepth;
        break;
      case Mark::kHiddenEnd:
        hiddenDepth = std::max(0, hiddenDepth - 1);
        break;
    }
    start = at + kMarkSize;
  }
  addSegment(std::string_view(text).substr(start));
  return blocks.take();
}

// --- Kinds and comparisons ---------------------------------------------------------------

// Markup by the parser's rule, or a text that opens with a tag (a page without headings or
// paragraphs, "<html><body><div>...").
bool isMarkup(std::string_view raw) {
  const model::FormatKind kind = model::detectFormat(raw);
  if (kind == model::FormatKind::html) return true;
  if (kind != model::FormatKind::text) return false;
  const std::string_view text = base::trimJs(raw);
  return text.size() > 1 && text[0] == '<' &&
         (std::isalpha(static_cast<unsigned char>(text[1])) || text[1] == '!');
}

std::string textOf(std::string_view raw, bool markup) {
  return markup ? markupText(raw) : std::string(raw);
}

// The text without any white space: how texts are compared here, so that one cut from
// another compares equal however the breaks around it were written.
std::string squeezed(std::string_view text) {
  std::string out = base::collapseJsSpace(text);
  std::erase(out, ' ');
  return out;
}

bool mayHoldMarkup(std::string_view text) {
  return text.find_first_of("<&") != std::string_view::npos;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A text prepared for finding other texts in it: its lines, and all of it without white
// space, with where each line's part begins.
struct Searchable {
  std::vector<std::string_view> lines;  // views into the atom's cached text
  std::string squeezedText;
  std::vector<std::size_t> starts;

  // The first place of `piece` at or after `from`, else before it; npos when nowhere.
  std::size_t find(std::string_view piece, std::size_t from) const {
    const std::string_view all = squeezedText;
    std::size_t at = all.find(piece, std::min(from, all.size()));
    if (at == std::string_view::npos) {
      at = all.substr(0, std::min(all.size(), from + piece.size())).find(piece);
    }
    return at;
  }

  // Marks the lines whose text overlaps [at, end).
  void cut(std::size_t at, std::size_t end, std::vector<bool>& lineCut) const {
    auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                      starts.begin() - 1);
    for (; k < lines.size() && starts[k] < end; ++k) lineCut[k] = true;
  }
};

class Exporter {
 public:
  explicit Exporter(const std::vector<model::Atom>& atoms)
      : atoms_(atoms), cache_(atoms.size()), children_(atoms.size()), seen_(atoms.size(), 0) {
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < atoms.size(); ++i) index.emplace(atoms[i].id, i);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (!atoms[i].parent_id || *atoms[i].parent_id == atoms[i].id) continue;
      if (auto parent = index.find(*atoms[i].parent_id); parent != index.end()) {
        children_[parent->second].push_back(i);
      }
    }
  }

  std::string body(std::size_t i) {
    const model::Atom& atom = atoms_[i];
    if (!base::trimJs(atom.body).empty()) return atom.body;
    if (base::trimJs(atom.raw_content).empty()) return {};
    const Searchable& text = searchable(i);
    const std::vector<bool> cut = linesCutForDescendants(i);

    // Blank lines stay as written, except that where lines were left out one blank line
    // stands instead, so the text on either side stays apart; at the ends none stays.
    std::string out;
    std::size_t blanks = 0;
    bool gap = false;
    bool titleChecked = false;
    for (std::size_t k = 0; k < text.lines.size(); ++k) {
      const std::string_view line = text.lines[k];
      if (cut[k]) {
        gap = true;
        continue;
      }
      if (base::trimJs(line).empty()) {
        ++blanks;
        continue;
      }
      if (!titleChecked) {
        titleChecked = true;
        if (repeatsTitle(i, line)) {
          gap = true;
          continue;
        }
      }
      if (!out.empty()) out.append(1 + (gap ? 1 : blanks), '\n');
      out += line;
      blanks = 0;
      gap = false;
    }
    out.resize(base::trimEndJs(out).size());
    if (squeezed(out) == squeezed(atom.title)) return {};
    return out;
  }

 private:
  struct Cached {
    std::optional<bool> markup;
    std::optional<std::string> text;
    std::optional<Searchable> searchable;
    std::optional<std::string> squeezedText;
    // Of each child in `children_` order: whether its text was found in this atom's.
    std::optional<std::vector<bool>> childrenFound;
  };

  bool markup(std::size_t i) {
    Cached& c = cache_[i];
    if (!c.markup) c.markup = isMarkup(atoms_[i].raw_content);
    return *c.markup;
  }

  const std::string& text(std::size_t i) {
    Cached& c = cache_[i];
    if (!c.text) c.text = textOf(atoms_[i].raw_content, markup(i));
    return *c.text;
  }

  const Searchable& searchable(std::size_t i) {
    Cached& c = cache_[i];
    if (!c.searchable) {
      Searchable s;
      s.lines = linesOf(text(i));
      s.starts.reserve(s.lines.size());
      for (std::string_view line : s.lines) {
        s.starts.push_back(s.squeezedText.size());
        s.squeezedText += squeezed(line);
      }
      c.searchable = std::move(s);
    }
    return *c.searchable;
  }

  // A descendant's text as an ancestor's is searched for it: a block taken out of a page is
  // plain text, but a cut piece of markup is read as markup like the page it came from.
  std::string descendantText(std::size_t atom, bool ancestorMarkup) {
    const std::string& raw = atoms_[atom].raw_content;
    if (ancestorMarkup && !markup(atom) && mayHoldMarkup(raw)) return squeezed(markupText(raw));
    Cached& c = cache_[atom];
    if (!c.squeezedText) c.squeezedText = squeezed(text(atom));
    return *c.squeezedText;
  }

  // Searches the children of `parent` in its text, in order, each after the one found
  // before.
  const std::vector<bool>& childrenFound(std::size_t parent) {
    Cached& c = cache_[parent];
    if (c.childrenFound) return *c.childrenFound;
    std::vector<bool> found;
    found.reserve(children_[parent].size());
    const Searchable& text = searchable(parent);
    const bool parentMarkup = markup(parent);
    std::size_t cursor = 0;
    for (std::size_t child : children_[parent]) {
      const std::string piece = descendantText(child, parentMarkup);
      const std::size_t at = piece.empty() ? std::string::npos : text.find(piece, cursor);
      found.push_back(at != std::string::npos);
      if (at != std::string::npos) cursor = at + piece.size();
    }
    return *(cache_[parent].childrenFound = std::move(found));
  }

  // The lines of the atom's text that its descendants were cut from. A descendant found in
  // its own parent's text, where that parent is already found here, lies inside the lines
  // the parent took; every other one is searched for here (a page's h2 section hangs on its
  // h1 section but was cut from the page, not from the h1's piece).
  std::vector<bool> linesCutForDescendants(std::size_t i) {
    const Searchable& text = searchable(i);
    const bool ownMarkup = markup(i);
    std::vector<bool> cut(text.lines.size(), false);
    ++generation_;
    seen_[i] = generation_;
    struct Visit {
      std::size_t atom;
      std::size_t indexInParent;
      std::size_t parent;
      bool parentFound;
    };
    std::vector<Visit> stack;
    auto pushChildren = [&](std::size_t parent, bool found) {
      const std::vector<std::size_t>& children = children_[parent];
      for (std::size_t k = children.size(); k-- > 0;) {
        if (seen_[children[k]] == generation_) continue;  // a cycle of parent ids
        seen_[children[k]] = generation_;
        stack.push_back({children[k], k, parent, found});
      }
    };
    pushChildren(i, false);
    std::size_t cursor = 0;
    while (!stack.empty()) {
      const Visit visit = stack.back();
      stack.pop_back();
      bool found = visit.parentFound && childrenFound(visit.parent)[visit.indexInParent];
      if (!found) {
        const std::string piece = descendantText(visit.atom, ownMarkup);
        const std::size_t at = piece.empty() ? std::string::npos : text.find(piece, cursor);
        if (at != std::string::npos) {
          text.cut(at, at + piece.size(), cut);
          cursor = at + piece.size();
          found = true;
        }
      }
      pushChildren(visit.atom, found);
    }
    return cut;
  }

  // Whether the first line of the text is the title again: the heading it was cut at, or a
  // line that says just what the title says.
  bool repeatsTitle(std::size_t i, std::string_view line) {
    const std::string& title = atoms_[i].title;
    const std::string titleText = squeezed(title);
    if (squeezed(line) == titleText) return true;
    if (markup(i)) return mayHoldMarkup(title) && squeezed(markupText(title)) == squeezed(line);
    const std::optional<std::string> heading = headingText(line);
    return heading && squeezed(*heading) == titleText;
  }

  const std::vector<model::Atom>& atoms_;
  std::vector<Cached> cache_;
  std::vector<std::vector<std::size_t>> children_;
  std::vector<std::size_t> seen_;  // the walk that last reached each atom
  std::size_t generation_ = 0;
};

}  // namespace

std::vector<std::string> exportedBodies(const std::vector<model::Atom>& atoms) {
  Exporter exporter(atoms);
  std::vector<std::string> bodies;
  bodies.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) bodies.push_back(exporter.body(i));
  return bodies;
}

std::string rawContentText(std::string_view raw) {
  return textOf(raw, isMarkup(raw));
}

}  // namespace store
