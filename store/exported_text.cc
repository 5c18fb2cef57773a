#include "store/exported_text.h"

#include <algorithm>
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
// characters of the last private-use plane: pages do not use them, and the parser keeps
// them as text wherever it puts them (a mark after a table's own tags may be moved before
// the table, which only breaks the text there once more). The text of scripts and style
// sheets is marked too, as the parser keeps it.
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

// The mark that a tag of the lower-case name `name` makes, if any.
std::optional<Mark> markForTag(std::string_view name, bool closing) {
  static constexpr std::string_view kBlocks[] = {
      "address",  "article",    "aside",   "blockquote", "body",  "caption", "center",
      "dd",       "details",    "dialog",  "dir",        "div",   "dl",      "dt",
      "fieldset", "figcaption", "figure",  "footer",     "form",  "h1",      "h2",
      "h3",       "h4",         "h5",      "h6",         "head",  "header",  "hgroup",
      "hr",       "html",       "legend",  "li",         "main",  "menu",    "nav",
      "ol",       "p",          "section", "summary",    "table", "title",   "ul"};
  if (name == "br" || name == "td" || name == "th") return Mark::kLine;
  if (name == "pre") return closing ? Mark::kPreEnd : Mark::kPreStart;
  if (std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks)) {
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
    while (copied < end) {
      const std::size_t lead = std::min(html.find(kMarkLead[0], copied), end);
      out.append(html.substr(copied, lead - copied));
      if (lead == end) break;
      const bool isMark = markAt(html, lead).has_value();
      if (!isMark) out.push_back(html[lead]);
      copied = lead + (isMark ? kMarkSize : 1);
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

// Text gathered into paragraphs of lines. Outside preformatted text, white space collapses
// and blank lines are dropped, as a browser shows them.
class TextBlocks {
 public:
  void addText(std::string_view text) { pending_ += text; }
  void endLine() {
    if (preformatted_ == 0) {
      addLine(base::trimJs(base::collapseJsSpace(pending_)));
    } else {
      const std::string_view text = pending_;
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        addLine(base::trimEndJs(text.substr(start, end - start)));
        start = end + 1;
      }
    }
    pending_.clear();
  }
  void endParagraph() {
    endLine();
    const std::string_view text = base::trimEndJs(paragraph_);
    if (!text.empty()) {
      if (!out_.empty()) out_ += "\n\n";
      out_ += text;
    }
    paragraph_.clear();
  }
  void startPreformatted() {
    endParagraph();
    ++preformatted_;
  }
  void endPreformatted() {
    endParagraph();
    preformatted_ = std::max(0, preformatted_ - 1);
  }
  std::string take() {
    endParagraph();
    return std::move(out_);
  }

 private:
  void addLine(std::string_view line) {
    if (line.empty() && (preformatted_ == 0 || paragraph_.empty())) return;
    if (!paragraph_.empty()) paragraph_ += '\n';
    paragraph_ += line;
  }

  std::string out_;
  std::string paragraph_;
  std::string pending_;  // the text of the line being read
  int preformatted_ = 0;
};

std::string markupText(std::string_view input) {
  const base::ValidUtf8 valid(input);
  // The empty element first gives the fragment a top-level element, whose parent holds
  // all of the fragment's text, the text outside any element included.
  const base::HtmlDocument document = base::HtmlDocument::parseFragment(
      "<span></span>" + withBreakMarks(valid.view()), base::ScriptText::kInBlocksOnly);
  const std::string text = document.topLevel().front().parent()->textContent();

  TextBlocks blocks;
  int hidden = 0;
  std::size_t start = 0;
  auto addUpTo = [&](std::size_t end) {
    if (hidden == 0) blocks.addText(std::string_view(text).substr(start, end - start));
  };
  for (std::size_t at = text.find(kMarkLead); at != std::string::npos;
       at = text.find(kMarkLead, at + 1)) {
    const std::optional<Mark> mark = markAt(text, at);
    if (!mark) continue;
    addUpTo(at);
    start = at + kMarkSize;
    switch (*mark) {
      case Mark::kLine:
        blocks.endLine();
        break;
      case Mark::kParagraph:
        blocks.endParagraph();
        break;
      case Mark::kPreStart:
        blocks.startPreformatted();
        break;
      case Mark::kPreEnd:
        blocks.endPreformatted();
        break;
      case Mark::kHiddenStart:
        ++hidden;
        break;
      case Mark::kHiddenEnd:
        hidden = std::max(0, hidden - 1);
        break;
    }
  }
  addUpTo(text.size());
  return blocks.take();
}

// --- Kinds and comparisons ---------------------------------------------------------------

// Markup by the parser's rule, or a text that opens with a tag (a page without headings or
// paragraphs, "<html><body><div>...").
bool isMarkup(std::string_view raw) {
  const model::FormatKind kind = model::detectFormat(raw);
  if (kind == model::FormatKind::kHtml) return true;
  if (kind != model::FormatKind::kText) return false;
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

// The text without its first line with text when that line repeats the title (the
// heading the section was cut at, or a line that says just what the title says); blank
// lines at its ends dropped.
std::string withoutTitleLine(std::string_view text, std::string_view title, bool markup) {
  const std::string titleText = squeezed(title);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (base::trimJs(line).empty()) {
      start = end + 1;
      continue;
    }
    const std::string lineText = squeezed(line);
    bool repeats = lineText == titleText;
    if (!repeats && markup) {
      repeats = mayHoldMarkup(title) && squeezed(markupText(title)) == lineText;
    } else if (!repeats) {
      const std::optional<std::string> heading = headingText(line);
      repeats = heading && squeezed(*heading) == titleText;
    }
    if (repeats) start = end + 1;
    break;
  }
  text = start < text.size() ? text.substr(start) : std::string_view();
  // Whole lines only: a first line's indentation is part of it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !base::trimJs(text.substr(0, end)).empty()) break;
    text.remove_prefix(end + 1);
  }
  if (base::trimJs(text).empty()) return {};
  return std::string(base::trimEndJs(text));
}

class Exporter {
 public:
  explicit Exporter(const std::vector<model::Atom>& atoms) : atoms_(atoms), cache_(atoms.size()) {}

  // Nothing when the atom's own body is the one.
  std::optional<std::string> body(std::size_t i) {
    const model::Atom& atom = atoms_[i];
    if (!base::trimJs(atom.body).empty()) return std::nullopt;
    if (base::trimJs(atom.raw_content).empty() || cutIntoChildren(i)) return std::string();
    std::string out = withoutTitleLine(text(i), atom.title, markup(i));
    if (squeezed(out) == squeezed(atom.title)) return std::string();
    return out;
  }

 private:
  struct Cached {
    std::optional<bool> markup;
    std::optional<std::string> text;
    std::optional<std::string> squeezedText;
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

  const std::string& squeezedText(std::size_t i) {
    Cached& c = cache_[i];
    if (!c.squeezedText) c.squeezedText = squeezed(text(i));
    return *c.squeezedText;
  }

  // Whether the atom's text was cut into its children: some child's raw content stands in
  // the atom's as it is (a page's section in the page), or its text, white space left out,
  // stands in the atom's text (a block, taken out of a section as the text the markup
  // shows). The first test is the cheap one, and it is the one that finds a page's
  // sections, so a whole page is read as text only when nothing else will do.
  bool cutIntoChildren(std::size_t i) {
    const std::string& raw = atoms_[i].raw_content;
    const std::vector<std::size_t>& children = childrenOf(i);
    for (std::size_t child : children) {
      const std::string_view piece = base::trimJs(atoms_[child].raw_content);
      if (!piece.empty() && raw.find(piece) != std::string::npos) return true;
    }
    if (children.empty()) return false;
    const std::string& own = squeezedText(i);
    return std::any_of(children.begin(), children.end(), [&](std::size_t child) {
      const std::string& piece = squeezedText(child);
      return !piece.empty() && own.find(piece) != std::string::npos;
    });
  }

  // Built on first use: a session whose atoms all have bodies needs no tree.
  const std::vector<std::size_t>& childrenOf(std::size_t i) {
    if (children_.empty()) {
      children_.resize(atoms_.size());
      std::unordered_map<std::string_view, std::size_t> index;
      for (std::size_t k = 0; k < atoms_.size(); ++k) index.emplace(atoms_[k].id, k);
      for (std::size_t k = 0; k < atoms_.size(); ++k) {
        const std::optional<std::string>& parent = atoms_[k].parent_id;
        if (!parent || *parent == atoms_[k].id) continue;
        if (auto found = index.find(*parent); found != index.end()) {
          children_[found->second].push_back(k);
        }
      }
    }
    return children_[i];
  }

  const std::vector<model::Atom>& atoms_;
  std::vector<Cached> cache_;
  std::vector<std::vector<std::size_t>> children_;
};

}  // namespace

ExportedBodies::ExportedBodies(const std::vector<model::Atom>& atoms)
    : atoms_(atoms), read_(atoms.size()) {
  Exporter exporter(atoms);
  for (std::size_t i = 0; i < atoms.size(); ++i) read_[i] = exporter.body(i);
}

std::string_view ExportedBodies::operator[](std::size_t index) const {
  return read_[index] ? std::string_view(*read_[index]) : std::string_view(atoms_[index].body);
}

std::string rawContentText(std::string_view raw) {
  return textOf(raw, isMarkup(raw));
}

}  // namespace store
