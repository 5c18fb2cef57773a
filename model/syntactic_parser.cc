#include "model/syntactic_parser.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/html.h"
#include "base/random.h"
#include "base/regex.h"
#include "base/runtime.h"
#include "base/utf8.h"

namespace model {
namespace {

using base::Regex;
using base::RegexOptions;

constexpr RegexOptions kCaseless{.caseless = true};
constexpr RegexOptions kMultiline{.multiline = true};
constexpr RegexOptions kCaselessMultiline{.caseless = true, .multiline = true};

constexpr std::size_t kTitleUnits = 60;    // longest title cut from a sub-heading or bullet
constexpr std::size_t kMinBlockUnits = 3;  // deep blocks must be longer than this
constexpr std::size_t kMinTitleLineUnits = 8;

std::string trimmed(std::string_view text) {
  return std::string(base::trimJs(text));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (; at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// stripTags of text already known to be valid UTF-8.
std::string stripValidTags(std::string_view text) {
  // A tag is a '<' up to the next '>'; a '<' with no '>' after it is left as text, and so
  // is everything after it.
  std::string untagged;
  untagged.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('<', pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    untagged.append(text.substr(pos, open - pos));
    untagged.push_back(' ');
    pos = close + 1;
  }
  untagged.append(text.substr(pos));
  // In this order, so that "&amp;lt;" ends as "<".
  replaceAll(untagged, "&amp;", "&");
  replaceAll(untagged, "&lt;", "<");
  replaceAll(untagged, "&gt;", ">");
  replaceAll(untagged, "&apos;", "'");
  replaceAll(untagged, "&quot;", "\"");
  return trimmed(base::collapseJsSpace(untagged));
}

// Whether stripTags of valid text would be non-empty: some character outside the tags is
// not white space (an entity always decodes to a visible character).
bool hasTextOutsideTags(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('<', pos);
    const std::size_t end = open == std::string_view::npos ? text.size() : open;
    if (!base::trimJs(text.substr(pos, end - pos)).empty()) return true;
    if (open == std::string_view::npos) return false;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return true;  // an unclosed '<' is text itself
    pos = close + 1;
  }
  return false;
}

// The first complete heading element of a piece: an opening h1-h6 tag, the shortest
// content, and a closing heading tag of any level.
//
// Only the first "<hN" of the text can start a match: a later one finds its '>' and its
// closing tag no earlier than the first does, so when the first fails they all fail.
// Trying just that one keeps the search linear on pages full of unclosed headings.
std::optional<Regex::Match> firstHeadingElement(std::string_view text) {
  static const Regex start("<h[1-6]", kCaseless);
  static const Regex element("<h([1-6])[^>]*>([\\s\\S]*?)<\\/h[1-6]>", kCaseless);
  auto candidate = start.search(text);
  if (!candidate) return std::nullopt;
  return element.matchAt(text, candidate->begin());
}

Atom newAtom(std::string title, std::string body, std::optional<std::string> parentId,
             std::string_view sessionId, int depth, std::string rawContent) {
  Atom atom;
  atom.id = base::newUuid();
  atom.title = std::move(title);
  atom.body = std::move(body);
  atom.parent_id = std::move(parentId);
  atom.session_id = std::string(sessionId);
  atom.timestamp = base::nowMs();
  atom.depth = depth;
  atom.raw_content = std::move(rawContent);
  return atom;
}

}  // namespace

std::string_view formatKindName(FormatKind kind) {
  switch (kind) {
    case FormatKind::kHtml:
      return "html";
    case FormatKind::kChat:
      return "chat";
    case FormatKind::kMarkdown:
      return "markdown";
    case FormatKind::kText:
      break;
  }
  return "text";
}

FormatKind detectFormat(std::string_view input) {
  static const Regex html("<h[1-6][\\s>]|<p[\\s>]|<article[\\s>]", kCaseless);
  static const Regex chat("^(User|Human|Assistant|AI)\\s*:", kCaselessMultiline);
  static const Regex markdown("^#{1,3}\\s+\\S", kMultiline);
  base::ValidUtf8 text(input);
  if (html.test(text.view())) return FormatKind::kHtml;
  if (chat.test(text.view())) return FormatKind::kChat;
  if (markdown.test(text.view())) return FormatKind::kMarkdown;
  return FormatKind::kText;
}

std::string stripTags(std::string_view input) {
  base::ValidUtf8 text(input);
  return stripValidTags(text.view());
}

namespace {

std::vector<Section> deepBlocksOfValid(std::string_view piece, std::size_t sectionIndex) {
  std::string rest(piece);
  if (auto heading = firstHeadingElement(piece)) {
    rest.erase(heading->begin(), heading->end() - heading->begin());
  }
  const std::string_view body = base::trimJs(rest);
  std::vector<Section> blocks;
  if (body.empty()) return blocks;

  const auto addBlock = [&](const base::HtmlElement& element) {
    std::string text = trimmed(element.textContent());
    if (base::utf16Length(text) <= kMinBlockUnits) return;
    blocks.push_back(Section{text, text, sectionIndex});
  };
  // Only the blocks' text is read, so scripts and style sheets outside them go unparsed.
  const base::HtmlDocument document =
      base::HtmlDocument::parseFragment(body, base::ScriptText::kInBlocksOnly);
  document.walk([&](const base::HtmlElement& element) {
    const std::string name = element.name();
    if (name == "ul" || name == "ol") {
      for (const base::HtmlElement& child : element.children()) {
        if (child.name() == "li") addBlock(child);
      }
      return false;
    }
    if (name == "p" || name == "blockquote" || name == "pre") {
      addBlock(element);
      return false;
    }
    return true;
  });
  return blocks;
}

}  // namespace

std::vector<Section> collectDeepBlocks(std::string_view input, std::size_t sectionIndex) {
  base::ValidUtf8 piece(input);
  return deepBlocksOfValid(piece.view(), sectionIndex);
}

std::vector<Section> splitHtmlSections(std::string_view input, bool deep) {
  static const Regex cut("(?=<h[1-6][\\s>])", kCaseless);
  base::ValidUtf8 valid(input);
  const std::vector<std::string_view> pieces = cut.split(valid.view());

  // Each piece on its own (side by side when deep: the blocks' HTML parses are most of the
  // work): whether it holds text, its heading, its blocks. Parents are then given in order.
  struct Piece {
    bool kept = false;
    int level = 0;  // of its heading; 0 for an introduction
    Section section;
    std::vector<Section> blocks;  // their parent is set in order below
  };
  std::vector<Piece> parsed(pieces.size());
  const auto work = [&](std::size_t i) {
    const std::string_view piece = pieces[i];
    const std::string_view raw = base::trimJs(piece);
    if (raw.empty() || !hasTextOutsideTags(piece)) return;
    Piece& out = parsed[i];
    out.kept = true;
    out.section.raw_content = std::string(raw);
    if (const auto heading = firstHeadingElement(piece)) {
      out.level = piece[heading->spans[1].first] - '0';
      out.section.title = stripValidTags(heading->group(piece, 2));
    } else {
      out.section.title = "Introduction";
    }
    if (deep) out.blocks = deepBlocksOfValid(piece, 0);
  };
  if (deep) {
    // Largest first, so that the longest parse does not start last.
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return pieces[a].size() > pieces[b].size();
    });
    base::parallelFor(pieces.size(), [&](std::size_t k) { work(order[k]); });
  } else {
    for (std::size_t i = 0; i < pieces.size(); ++i) work(i);
  }

  std::vector<Section> sections;
  // The index of the last section opened at each heading level (1 to 6).
  std::array<std::optional<std::size_t>, 7> levels{};
  for (Piece& piece : parsed) {
    if (!piece.kept) continue;
    // An introduction (no heading, or one never closed) has no parent and opens no level.
    if (piece.level > 0) {
      std::optional<std::size_t>& parent = piece.section.parent_index;
      for (int above = piece.level - 1; above >= 1 && !parent; --above) parent = levels[above];
      for (int deeper = piece.level; deeper <= 6; ++deeper) levels[deeper].reset();
      levels[piece.level] = sections.size();
    }
    const std::size_t index = sections.size();
    sections.push_back(std::move(piece.section));
    for (Section& block : piece.blocks) {
      block.parent_index = index;
      sections.push_back(std::move(block));
    }
  }
  return sections;
}

std::vector<Section> splitChatTurns(std::string_view input) {
  static const Regex cut("^(?=(?:User|Human|Assistant|AI)\\s*:)", kCaselessMultiline);
  static const Regex turn("^(\\w+)\\s*:\\s*([\\s\\S]*)");
  base::ValidUtf8 valid(input);
  std::vector<Section> sections;
  for (std::string_view part : cut.split(valid.view())) {
    const std::string_view piece = base::trimJs(part);
    if (piece.empty()) continue;
    const auto match = turn.search(piece);
    if (!match) continue;
    const std::string_view said = base::trimJs(match->group(piece, 2));
    if (said.empty()) continue;
    std::string title(match->group(piece, 1));
    title += ": ";
    title += said;
    sections.push_back(Section{std::move(title), std::string(piece), std::nullopt});
  }
  return sections;
}

std::vector<Section> splitMarkdownSections(std::string_view input) {
  static const Regex cut("^(?=#{1,2}\\s)", kMultiline);
  static const Regex heading("^#{1,2}\\s+(.+)", kMultiline);
  base::ValidUtf8 valid(input);
  std::vector<Section> sections;
  for (std::string_view part : cut.split(valid.view())) {
    const std::string_view piece = base::trimJs(part);
    if (piece.empty()) continue;
    // The title is sought in the piece as cut: trimming first would bring a heading to a
    // line start that the cut did not treat as one (" # A"), or take away the blank that
    // makes "##  " a heading with an empty title.
    const auto match = heading.search(part);
    sections.push_back(Section{match ? trimmed(match->group(part, 1)) : std::string("Intro"),
                               std::string(piece), std::nullopt});
  }
  return sections;
}

std::string deriveRootTitle(std::string_view input, std::string_view fallback) {
  static const Regex markdownHeading("^#{1,2}\\s+(.+)", kMultiline);
  static const Regex preamble(
      "^(ecco|here is|here's|certo|sure|of course|ok|okay|this is|questo è|di seguito|"
      "below you|certainly|absolutely)",
      kCaseless);
  base::ValidUtf8 valid(input);
  const std::string_view text = valid.view();

  // A rule whose title comes out empty (a heading of blanks, an h1 of markup only) gives
  // way to the next: a root card needs a visible title.
  if (auto match = markdownHeading.search(text)) {
    std::string title = trimmed(match->group(text, 1));
    if (!title.empty()) return title;
  }
  static const Regex h1Start("<h1", kCaseless);
  if (auto start = h1Start.search(text)) {
    static const Regex h1("<h1[^>]*>([\\s\\S]*?)<\\/h1>", kCaseless);
    // As with firstHeadingElement: only the first "<h1" can start a match.
    if (auto match = h1.matchAt(text, start->begin())) {
      std::string title = stripTags(match->group(text, 1));
      if (!title.empty()) return title;
    }
  }
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string line;
    for (char c : text.substr(lineStart, lineEnd - lineStart)) {
      if (c != '#' && c != '*' && c != '_' && c != '`' && c != '<' && c != '>') line += c;
    }
    const std::string_view candidate = base::trimJs(line);
    if (base::utf16Length(candidate) > kMinTitleLineUnits && !preamble.test(candidate)) {
      return std::string(candidate);
    }
    lineStart = lineEnd + 1;
  }
  return std::string(fallback);
}

Atom makeRootAtom(std::string title, std::string rawContent, std::string sessionId,
                  std::string body) {
  return newAtom(std::move(title), std::move(body), std::nullopt, sessionId, 0,
                 std::move(rawContent));
}

std::vector<Atom> sectionsToAtoms(std::vector<Section> sections, std::string_view sessionId,
                                  std::string_view anchorId, int baseDepth) {
  const auto parentOf = [&](std::size_t i) -> std::optional<std::size_t> {
    const auto& parent = sections[i].parent_index;
    if (parent && *parent < i) return parent;
    return std::nullopt;
  };
  std::vector<std::string> ids;
  ids.reserve(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) ids.push_back(base::newUuid());
  std::vector<int> depths(sections.size(), baseDepth);
  std::vector<bool> hasChildren(sections.size(), false);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (auto parent = parentOf(i)) {
      depths[i] = depths[*parent] + 1;
      hasChildren[*parent] = true;
    }
  }
  std::vector<Atom> atoms;
  atoms.reserve(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto parent = parentOf(i);
    Atom atom =
        newAtom(std::move(sections[i].title), "", parent ? ids[*parent] : std::string(anchorId),
                sessionId, depths[i], std::move(sections[i].raw_content));
    atom.id = ids[i];
    atom.children_parsed = hasChildren[i];
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

std::vector<Atom> splitAtomMarkdown(const Atom& atom, std::string_view sessionId) {
  static const Regex ownLevel("^(#{2,5})\\s");
  static const Regex headingText("^#{2,6}\\s+(.+)");
  static const Regex bullet("^[ \\t]*[-*+]\\s+");
  static const Regex label("^\\*{1,2}([^*:]+)\\*{1,2}:?\\s*(.*)");
  // For each sub-heading level c (2 to 6): a cut before each line that opens with exactly c
  // number signs, and the test that a piece opens with such a heading.
  struct Level {
    Regex cut;
    Regex opens;
  };
  static const std::array<Level, 5> levels = [] {
    const auto signs = [](int c) { return "#{" + std::to_string(c) + "}\\s"; };
    return std::array<Level, 5>{{
        {Regex("^(?=" + signs(2) + ")", kMultiline), Regex("^" + signs(2))},
        {Regex("^(?=" + signs(3) + ")", kMultiline), Regex("^" + signs(3))},
        {Regex("^(?=" + signs(4) + ")", kMultiline), Regex("^" + signs(4))},
        {Regex("^(?=" + signs(5) + ")", kMultiline), Regex("^" + signs(5))},
        {Regex("^(?=" + signs(6) + ")", kMultiline), Regex("^" + signs(6))},
    }};
  }();

  base::ValidUtf8 valid(atom.raw_content);
  const std::string_view text = valid.view();
  int own = 1;
  if (auto match = ownLevel.search(text)) own = static_cast<int>(match->group(text, 1).size());

  std::vector<Section> sections;
  for (int c = std::min(own + 1, 6); c <= 6 && sections.empty(); ++c) {
    const Level& level = levels[static_cast<std::size_t>(c - 2)];
    // Only a line that opens with the heading counts: "  ## A" is prose here, even though
    // the single piece it leaves opens with "## " once trimmed.
    if (!level.cut.test(text)) continue;
    for (std::string_view part : level.cut.split(text)) {
      const std::string_view piece = base::trimJs(part);
      if (!level.opens.test(piece)) continue;
      std::string title;
      if (auto match = headingText.search(piece)) {
        title = trimmed(match->group(piece, 1));
      } else {
        title = std::string(piece.substr(0, piece.find('\n')));
      }
      sections.push_back(Section{std::string(base::truncateUtf16(title, kTitleUnits)),
                                 std::string(piece), std::nullopt});
    }
  }

  if (sections.empty()) {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
      std::size_t lineEnd = text.find('\n', lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = text.size();
      const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
      lineStart = lineEnd + 1;
      const auto marker = bullet.search(line);
      if (!marker) continue;
      const std::string_view item = base::trimJs(line.substr(marker->end()));
      if (auto labelled = label.search(item)) {
        const std::string_view rest = base::trimJs(labelled->group(item, 2));
        sections.push_back(Section{
            std::string(base::truncateUtf16(base::trimJs(labelled->group(item, 1)), kTitleUnits)),
            std::string(rest.empty() ? item : rest), std::nullopt});
      } else {
        sections.push_back(Section{std::string(base::truncateUtf16(item, kTitleUnits)),
                                   std::string(item), std::nullopt});
      }
    }
  }
  return sectionsToAtoms(std::move(sections), sessionId, atom.id, atom.depth + 1);
}

std::vector<Atom> splitAtomSyntactic(const Atom& atom, std::string_view sessionId) {
  base::ValidUtf8 valid(atom.raw_content);
  const std::string_view raw = valid.view();
  std::vector<Section> sections;
  switch (detectFormat(raw)) {
    case FormatKind::kHtml:
      sections = splitHtmlSections(raw, true);
      break;
    case FormatKind::kMarkdown:
      sections = splitMarkdownSections(raw);
      break;
    case FormatKind::kChat:
    case FormatKind::kText:
      break;
  }
  if (!sections.empty()) {
    return sectionsToAtoms(std::move(sections), sessionId, atom.id, atom.depth + 1);
  }
  std::string body = stripTags(raw);
  if (body.empty()) body = std::string(raw);
  return onlyAtom(
      newAtom(atom.title, std::move(body), atom.id, sessionId, atom.depth + 1, std::string(raw)));
}

}  // namespace model
