/*
 * Converts a session's atoms and links to JSON Canvas text and reads such text back as a new
 * session. On the way out, a tree walk gives the depths, depth and body give a height wherever no
 * measured one is usable, and nodes, parent edges and links are appended in that order. On the way
 * in, the nodes are checked first because edges name them by id; edges and then group rectangles
 * fill one parent array, which must be finished before the atoms are built from it. Both
 * directions share the colour helpers and the "korvi" object, so a change to what one side writes
 * there needs its counterpart in the other.
 */
#include "store/canvas_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/random.h"
#include "base/utf8.h"
#include "store/atom_tree.h"
#include "store/exported_text.h"
#include "store/markdown_text.h"

namespace store {
namespace {

using base::Json;
using base::OrderedJson;

// Names the extra object on nodes, on parent edges and on the file itself. Files already saved
// carry it, so another value would lose their tree, noise flags and kept colours on import.
constexpr std::string_view kKorviKey = "korvi";
constexpr int kCardWidth = 260;  // the slot of every card on the canvas

// --- Card height estimate ----------------------------------------------------------------
// The closed card as the card view styles it: a 1 px border, 8 px by 12 px of padding (5 px
// by 10 px from depth 2 on), the title at 14, 13 or 12 px, and the body preview at 12 px
// with a 4 px gap above it. A character of the card's sans-serif is taken as 0.55 em wide.
struct CardStyle {
  double paddingY;
  double paddingX;
  double titleFont;
  double titleLine;
};
// Indexed by depth, with the last entry serving depth 2 and deeper; estimatedCardHeight clamps to
// 0..2, so the size here and that clamp must change together.
constexpr std::array<CardStyle, 3> kCardStyles = {
    {{8, 12, 14, 19}, {8, 12, 13, 18}, {5, 10, 12, 16}}};
constexpr double kBorder = 1;
constexpr double kCharWidthEm = 0.55;
constexpr double kPreviewFont = 12;
constexpr double kPreviewLine = 17;
constexpr double kPreviewGap = 4;
constexpr int kPreviewLines = 2;
constexpr std::size_t kTitleCutUnits = 60;

// Rounds up to whole lines and gives at least one, even for empty text. At depth 0 the text is 234
// px wide, so a 14 px title fits 234 / 7.7 = 30 characters per line, and 31 characters make (31 +
// 29) / 30 = 2 lines.
int linesFor(std::string_view text, double width, double font) {
  const auto perLine =
      std::max<std::size_t>(1, static_cast<std::size_t>(width / (font * kCharWidthEm)));
  const std::size_t units = base::utf16Length(text);
  return static_cast<int>(std::max<std::size_t>(1, (units + perLine - 1) / perLine));
}

// The preview keeps the body's line breaks; each line wraps on its own.
int bodyLines(std::string_view body, double width) {
  // Exact up to kPreviewLines; beyond that the result means only "more than fits", because the
  // loop stops early. A blank line counts as one, since linesFor never returns less.
  int lines = 0;
  for (std::size_t start = 0; start <= body.size();) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    lines += linesFor(body.substr(start, end - start), width, kPreviewFont);
    if (lines > kPreviewLines) break;  // the preview is cut there anyway
    start = end + 1;
  }
  return lines;
}

// --- Colours -----------------------------------------------------------------------------
// A canvas colour is "#rrggbb" or a preset "1" to "6". The presets have no fixed values; they
// read as the nearest colours of the card palette (purple, which it lacks, as the program's
// violet).
constexpr std::array<std::string_view, 6> kPresetColors = {"#7a1a1a", "#b85c38", "#c8861a",
                                                           "#25d366", "#2b7fd4", "#a78bfa"};

struct CanvasColor {
  std::string hex;  // "#rrggbb"
  std::optional<double> alpha;
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHex6(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), isHexDigit);
}

// Needs a character that passed isHexDigit. The digits sort before the letters in ASCII, and
// setting bit 0x20 folds "A" to "a", so "F" and "f" both give 15.
int hexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The value must lie in 0..255, as both halves index the digit table unchecked; callers clamp or
// derive it from single hex digits.
std::string hexByte(int value) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[value / 16], kDigits[value % 16]};
}

// The caller has already seen the leading "#", so dropping one character is valid. Six digits keep
// their letter case, while the short forms are rebuilt in lower case.
std::optional<CanvasColor> hexNotation(std::string_view text) {
  const std::string_view digits = text.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), isHexDigit)) return std::nullopt;
  switch (digits.size()) {
    case 6:
      return CanvasColor{std::string(text), std::nullopt};
    case 8:
      // The last two digits are the alpha on a scale of 255: "#11223380" gives "#112233" and 128 /
      // 255, about 0.502.
      return CanvasColor{std::string(text.substr(0, 7)),
                         (hexValue(digits[6]) * 16 + hexValue(digits[7])) / 255.0};
    case 3:
    case 4: {
      std::string hex = "#";
      // Multiplying by 17 doubles a hex digit: "a" is 10, 10 * 17 = 170, which is "aa". The fourth
      // digit of the short form becomes the alpha in the same way.
      for (std::size_t i = 0; i < 3; ++i) hex += hexByte(hexValue(digits[i]) * 17);
      std::optional<double> alpha;
      if (digits.size() == 4) alpha = hexValue(digits[3]) * 17 / 255.0;
      return CanvasColor{hex, alpha};
    }
    default:
      return std::nullopt;
  }
}

// One number of an rgb() or rgba() list, a percentage of `percentOf` when it ends in "%".
std::optional<double> cssNumber(std::string_view text, double percentOf) {
  text = base::trimJs(text);
  bool percent = false;
  if (text.ends_with('%')) {
    percent = true;
    text.remove_suffix(1);
  }
  // std::from_chars does not accept a leading plus sign, which CSS allows.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "12px" is refused, and the finiteness test is needed
  // because from_chars also parses "inf" and "nan".
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return percent ? value * percentOf / 100 : value;
}

// Reads only the comma-separated form; "rgb(1 2 3)" yields a single part and gives nullopt. Both
// function names accept three or four parts, so an alpha inside rgb() is read too.
std::optional<CanvasColor> rgbNotation(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The parts collected below are views into `lower`, which therefore has to stay unchanged until
  // the last number is read.
  std::string_view rest = lower;
  if (rest.starts_with("rgba(")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("rgb(")) {
    rest.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  if (!rest.ends_with(')')) return std::nullopt;
  rest.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = rest.find(',', start);
    // A count of npos takes everything up to the end, which is how the last part, with no comma
    // after it, is picked up.
    parts.push_back(rest.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  CanvasColor color{"#", std::nullopt};
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<double> channel = cssNumber(parts[i], 255);
    if (!channel) return std::nullopt;
    // Rounds first, then clamps, so hexByte stays within its range: "50%" is 127.5, rounds to 128
    // and becomes "80"; 300 becomes "ff".
    color.hex += hexByte(static_cast<int>(std::clamp(std::round(*channel), 0.0, 255.0)));
  }
  if (parts.size() == 4) {
    std::optional<double> alpha = cssNumber(parts[3], 1);
    if (!alpha) return std::nullopt;
    color.alpha = std::clamp(*alpha, 0.0, 1.0);
  }
  return color;
}

// The canvas form of a CSS colour; nullopt for notations without one here (names, hsl()).
std::optional<CanvasColor> canvasColorOf(std::string_view css) {
  css = base::trimJs(css);
  if (css.starts_with('#')) return hexNotation(css);
  return rgbNotation(css);
}

// Without a precision, std::to_chars writes the fewest digits that read back as the same double,
// so 0.5 stays "0.5" and an alpha survives a round trip. The buffer is larger than the longest
// such text.
std::string shortestNumber(double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// The CSS colour that a canvas colour and its alpha stand for: the hex itself, or the
// rgba() form the card's colour propagation writes.
std::string cssColorOf(std::string_view hex, std::optional<double> alpha) {
  // Expects "#rrggbb". With "#0a141e" and 0.5 the result is "rgba(10,20,30,0.5)", without spaces;
  // nodeJson compares this exact spelling with the atom's colour, so changing it changes which
  // originals are stored.
  if (!alpha) return std::string(hex);
  std::string css = "rgba(";
  for (std::size_t i = 0; i < 3; ++i) {
    css += std::to_string(hexValue(hex[1 + 2 * i]) * 16 + hexValue(hex[2 + 2 * i]));
    css += ',';
  }
  return css + shortestNumber(*alpha) + ')';
}

// Ignores letter case by setting bit 0x20, which leaves "#" and the digits as they are. That holds
// only for valid hex colours, which both arguments in colorOf are.
bool sameHex(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// --- Writing -----------------------------------------------------------------------------

// Canvas geometry is whole numbers; a position beyond any screen is held at ±10^15.
std::int64_t wholeUnits(double value) {
  // The finiteness test and the clamp come before the cast, because converting NaN or a value
  // outside the integer's range is undefined behaviour.
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(value, -1e15, 1e15)));
}

// The blank line separates the title from the body; splitNodeText drops it again on import, so the
// two functions have to agree on this layout.
std::string nodeText(const model::Atom& atom, std::string_view body) {
  std::string text = headingLine(1, atom.title);
  if (!body.empty()) text += "\n\n" + std::string(body);
  return text;
}

OrderedJson nodeJson(const model::Atom& atom, std::string_view body, Position at, int height) {
  OrderedJson node = OrderedJson::object();
  node["id"] = atom.id;
  node["type"] = "text";
  node["text"] = nodeText(atom, body);
  node["x"] = wholeUnits(at.x);
  node["y"] = wholeUnits(at.y);
  node["width"] = kCardWidth;
  node["height"] = height;
  OrderedJson korvi = OrderedJson::object();
  if (atom.color) {
    // Three outcomes: a colour with a canvas form sets "color", its alpha goes beside it in the
    // extra object, and one without a canvas form, such as a name, is stored in the extra object
    // alone.
    std::optional<CanvasColor> color = canvasColorOf(*atom.color);
    if (color) {
      node["color"] = color->hex;
      if (color->alpha) korvi["alpha"] = *color->alpha;
    }
    // The original is kept whenever the reader could not rebuild it letter for letter.
    // "rgba(10,20,30,0.5)" needs no copy, but "rgba(10, 20, 30, 0.5)" with spaces and "#abc",
    // which is written as "#aabbcc", do.
    if (!color || cssColorOf(color->hex, color->alpha) != *atom.color) korvi["color"] = *atom.color;
  }
  if (atom.noise) korvi["noise"] = true;
  // The object is attached only when it holds something, so a plain node stays free of extra keys.
  if (!korvi.empty()) node[kKorviKey] = std::move(korvi);
  return node;
}

OrderedJson parentEdgeJson(const std::string& parentId, const std::string& childId) {
  OrderedJson edge = OrderedJson::object();
  // An atom has at most one parent, so the child's id alone makes this id distinct among the
  // parent edges.
  edge["id"] = "parent-" + childId;
  edge["fromNode"] = parentId;
  edge["fromSide"] = "bottom";
  edge["fromEnd"] = "none";
  edge["toNode"] = childId;
  edge["toSide"] = "top";
  edge["toEnd"] = "none";
  // The nested braces build an object with one member. korviFlag accepts only a boolean true here,
  // so a string or a number would turn the edge into a link on import.
  edge[kKorviKey] = {{"parent", true}};
  return edge;
}

OrderedJson linkEdgeJson(const SkiaLink& link) {
  OrderedJson edge = OrderedJson::object();
  edge["id"] = link.id;
  edge["fromNode"] = link.from_id;
  edge["fromEnd"] = "none";
  edge["toNode"] = link.to_id;
  // The arrow is for other programs; the reader takes the direction from fromNode and toNode and
  // ignores the end styles.
  edge["toEnd"] = "arrow";
  if (link.note) edge["label"] = *link.note;
  return edge;
}

// --- Reading -----------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& fault) {
  // Being [[noreturn]], this lets the readers dereference a pointer right after the check that
  // calls it.
  throw CanvasFileError("Invalid canvas file: " + fault);
}

std::string inQuotes(std::string_view text) {
  // Cuts long text at 80 UTF-16 units, so an id or type from the file cannot swell the error
  // message.
  return "\"" + std::string(base::truncateUtf16(text, 80)) + "\"";
}

// The pointer refers into the parsed document and is valid only as long as that document lives.
const Json* field(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A value of another type counts as absent, so the caller decides whether that is an error, as for
// an id, or simply nothing, as for a label.
const std::string* textField(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const Json* korviObject(const Json& object) {
  const Json* korvi = field(object, kKorviKey);
  return korvi && korvi->is_object() ? korvi : nullptr;
}

bool korviFlag(const Json& object, std::string_view key) {
  const Json* korvi = korviObject(object);
  const Json* flag = korvi ? field(*korvi, key) : nullptr;
  return flag && flag->is_boolean() && flag->get<bool>();
}

// A missing list gives null and is judged by the caller, but a present value of another type, null
// included, fails the file at once.
const Json* listField(const Json& file, std::string_view key) {
  const Json* list = field(file, key);
  if (list && !list->is_array()) fail(std::string(key) + " is not a list");
  return list;
}

enum class NodeType { kText, kFile, kLink, kGroup };

// A checked node. `json` points into the document parsed in readCanvasFile, and `id` is a copy
// that the id lookup there refers to by view.
struct Node {
  const Json* json;
  std::string id;
  NodeType type;
  double x, y, width, height;
};

double geometry(const Json& node, const std::string& id, std::string_view key) {
  const Json* value = field(node, key);
  if (!value || !value->is_number()) {
    fail("node " + inQuotes(id) + " has no number for " + std::string(key));
  }
  return value->get<double>();
}

// Everything later steps rely on is checked here: a non-empty id, a known type, the text field
// that type needs and four numbers. Messages count from 1, so index 0 is reported as "node 1".
Node readNode(const Json& json, std::size_t index) {
  if (!json.is_object()) fail("node " + std::to_string(index + 1) + " is not an object");
  const std::string* id = textField(json, "id");
  if (!id || id->empty()) fail("node " + std::to_string(index + 1) + " has no id");
  const std::string* type = textField(json, "type");
  if (!type) fail("node " + inQuotes(*id) + " has no type");
  static constexpr std::pair<std::string_view, NodeType> kTypes[] = {{"text", NodeType::kText},
                                                                     {"file", NodeType::kFile},
                                                                     {"link", NodeType::kLink},
                                                                     {"group", NodeType::kGroup}};
  const auto known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                  [&](const auto& entry) { return entry.first == *type; });
  if (known == std::end(kTypes)) {
    fail("node " + inQuotes(*id) + " has the unknown type " + inQuotes(*type));
  }
  // contentOf dereferences these fields without a check of its own, so a type added there with a
  // needed field has to be listed here as well. A group is missing because its label is optional.
  static constexpr std::pair<NodeType, std::string_view> kRequired[] = {
      {NodeType::kText, "text"}, {NodeType::kFile, "file"}, {NodeType::kLink, "url"}};
  for (const auto& [required, key] : kRequired) {
    if (known->second == required && !textField(json, key)) {
      fail(*type + " node " + inQuotes(*id) + " has no " + std::string(key));
    }
  }
  return Node{&json,
              *id,
              known->second,
              geometry(json, *id, "x"),
              geometry(json, *id, "y"),
              geometry(json, *id, "width"),
              geometry(json, *id, "height")};
}

// Removes whole blank lines only; the first line with text keeps its indentation, which can carry
// meaning in Markdown.
std::string_view stripLeadingBlankLines(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!base::trimJs(line).empty()) return text;
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

// The title and body of a text node: the first heading line outside code, else the first
// line with text, is the title; the text around it is the body.
std::pair<std::string, std::string> splitNodeText(std::string_view text) {
  // The tracker is asked about each line in order, up to the title, so that a "#" line inside a
  // code fence is not taken for a heading.
  FenceTracker fences;
  std::optional<std::pair<std::size_t, std::size_t>> titleLine;  // start, end (at '\n' or size)
  std::string title;
  std::optional<std::pair<std::size_t, std::size_t>> firstLine;
  // The "<=" lets the loop visit the empty line after a final newline, and look once at empty
  // text, which ends with both title and body empty.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!fences.inCode(line)) {
      if (std::optional<std::string> heading = headingText(line)) {
        titleLine = {start, end};
        title = std::move(*heading);
        break;
      }
    }
    // Only the fallback: the loop goes on, since a heading further down still wins over this line.
    if (!firstLine && !base::trimJs(line).empty()) firstLine = {start, end};
    start = end + 1;
  }
  if (!titleLine) {
    if (!firstLine) return {};
    titleLine = firstLine;
    title = base::trimJs(text.substr(firstLine->first, firstLine->second - firstLine->first));
  }
  // Text on both sides of the title is kept. For "intro", "# Plan", a blank line and "body", the
  // title is "Plan", `before` is "intro", `rest` is "body", and they are joined by one blank line.
  const std::string_view before = base::trimEndJs(text.substr(0, titleLine->first));
  // When the title is the last line and has no newline after it, its end equals the size, and
  // substr from one past that would throw.
  const std::string_view after =
      titleLine->second < text.size() ? text.substr(titleLine->second + 1) : std::string_view();
  std::string body(stripLeadingBlankLines(before));
  const std::string_view rest = stripLeadingBlankLines(after);
  if (!body.empty() && !rest.empty()) body += "\n\n";
  body += rest;
  return {std::move(title), std::string(base::trimEndJs(body))};
}

// "https://example.org/page/" reads as "example.org/page".
std::string addressTitle(std::string_view url) {
  std::string_view title = base::trimJs(url);
  if (const std::size_t scheme = title.find("://"); scheme != std::string_view::npos) {
    title.remove_prefix(scheme + 3);
  }
  while (title.ends_with('/')) title.remove_suffix(1);
  return std::string(title.empty() ? base::trimJs(url) : title);
}

// The last part of the path: "notes/plan.md" gives "plan.md" and "a/b/" gives "b". A path made of
// slashes alone is returned as it is.
std::string fileTitle(std::string_view path) {
  std::string_view name = path;
  while (name.ends_with('/')) name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return std::string(name.empty() ? path : name);
}

// The atom's title, body and raw text for a node.
struct NodeContent {
  std::string title;
  std::string body;
  std::string raw;
};

// Relies on readNode having checked the required field of each type. Only a text node fills `raw`,
// with its text as it stood before the title was split off.
NodeContent contentOf(const Node& node) {
  const Json& json = *node.json;
  switch (node.type) {
    case NodeType::kText: {
      const std::string& text = *textField(json, "text");
      auto [title, body] = splitNodeText(text);
      return {std::move(title), std::move(body), text};
    }
    case NodeType::kLink: {
      const std::string& url = *textField(json, "url");
      return {addressTitle(url), url, {}};
    }
    case NodeType::kFile: {
      std::string file = *textField(json, "file");
      // The subpath goes into the body but not the title: "notes/plan.md" with "#Goals" is titled
      // "plan.md" and has the body "notes/plan.md#Goals".
      if (const std::string* subpath = textField(json, "subpath")) file += *subpath;
      return {fileTitle(*textField(json, "file")), file, {}};
    }
    case NodeType::kGroup: {
      const std::string* label = textField(json, "label");
      return {label && !base::trimJs(*label).empty() ? std::string(base::trimJs(*label)) : "Group",
              {},
              {}};
    }
  }
  return {};
}

// The atom colour of a node: a preset as its palette colour; a hex colour with the alpha
// or the original notation our export kept beside it, unless the colour was changed since.
struct ColorRead {
  std::optional<std::string> css;
  bool unreadable = false;
};

// The inverse of the colour part of nodeJson. `unreadable` is set only when a "color" is present
// but has another form; a node without one is simply uncoloured and adds nothing to the count.
ColorRead colorOf(const Json& node) {
  const Json* korvi = korviObject(node);
  const std::string* original = korvi ? textField(*korvi, "color") : nullptr;
  const Json* alphaJson = korvi ? field(*korvi, "alpha") : nullptr;
  std::optional<double> alpha;
  if (alphaJson && alphaJson->is_number()) alpha = std::clamp(alphaJson->get<double>(), 0.0, 1.0);

  const Json* color = field(node, "color");
  if (!color) {
    // Only a colour that has no canvas form could have been written without one.
    if (original && !canvasColorOf(*original)) return {*original};
    return {};
  }
  if (!color->is_string()) return {std::nullopt, true};
  const std::string& text = color->get_ref<const std::string&>();
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '6') {
    return {std::string(kPresetColors[static_cast<std::size_t>(text[0] - '1')])};
  }
  if (!isHex6(text)) return {std::nullopt, true};
  if (original) {
    std::optional<CanvasColor> kept = canvasColorOf(*original);
    // The same hex means the colour is still the exported one, so the stored spelling is returned
    // exactly, with its own alpha. The separate alpha matters only on the last line, where no
    // original matched.
    if (kept && sameHex(kept->hex, text)) return {*original};
  }
  return {cssColorOf(text, alpha)};
}

// The whole rectangle has to fit, and touching edges count as inside. Two equal rectangles
// therefore contain each other, which the group search has to settle by a further rule.
bool contains(const Node& outer, const Node& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

base::FileFilter canvasFileFilter() {
  return {"JSON Canvas", {"canvas"}};
}

// At depth 0 a one-line title gives 2 * (1 + 8) + 19 = 37. A one-line body adds 4 + 17 for 58; a
// body of three or more lines adds 4 + 2 * 17 + 17 for 92.
int estimatedCardHeight(std::string_view title, std::string_view body, int depth,
                        bool previewDescription) {
  const CardStyle& style = kCardStyles[static_cast<std::size_t>(std::clamp(depth, 0, 2))];
  const double width = kCardWidth - 2 * (kBorder + style.paddingX);
  // The title is cut before its lines are counted, so the estimate covers at most 60 UTF-16 units
  // and the ellipsis: 61 units at 30 per line make 3 lines at depth 0.
  std::string shownTitle(base::truncateUtf16(title, kTitleCutUnits));
  if (shownTitle.size() < title.size()) shownTitle += "\u2026";
  double height = 2 * (kBorder + style.paddingY) +
                  linesFor(shownTitle, width, style.titleFont) * style.titleLine;
  body = base::trimJs(body);
  // A body that merely repeats the title adds no preview and so no height.
  if (previewDescription && !body.empty() && body != base::trimJs(title)) {
    const int lines = bodyLines(body, width);
    height += kPreviewGap + std::min(lines, kPreviewLines) * kPreviewLine;
    if (lines > kPreviewLines) height += kPreviewLine;  // the "···" line
  }
  return static_cast<int>(std::ceil(height));
}

std::string serializeCanvasFile(const Session& session, const std::vector<model::Atom>& atoms,
                                const std::vector<SkiaLink>& links,
                                const CanvasGeometry& geometry) {
  // Starts at 0, so an atom the walk did not visit would be measured as a root. Depths, bodies and
  // atoms share the same index.
  std::vector<int> depths(atoms.size(), 0);
  for (const TreeVisit& visit : walkAtomTree(atoms)) depths[visit.index] = visit.depth;
  // Holds views of the atoms' own ids, so `atoms` must not change while the set is in use.
  std::unordered_set<std::string_view> ids;
  for (const model::Atom& atom : atoms) ids.insert(atom.id);
  const ExportedBodies bodies(atoms);

  OrderedJson file = OrderedJson::object();
  OrderedJson& nodes = file["nodes"] = OrderedJson::array();
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const model::Atom& atom = atoms[i];
    // The atom's own coordinates are the fallback, replaced when the supplied map has an entry for
    // it.
    Position at{atom.x.value_or(0), atom.y.value_or(0)};
    if (geometry.positions) {
      if (auto found = geometry.positions->find(atom.id); found != geometry.positions->end()) {
        at = found->second;
      }
    }
    int height = estimatedCardHeight(atom.title, bodies[i], depths[i], geometry.previewDescription);
    if (geometry.cardHeights) {
      auto found = geometry.cardHeights->find(atom.id);
      // A measured height counts only if it is finite and positive; otherwise the estimate stands.
      // The cap of 1e9 below keeps the cast within int.
      if (found != geometry.cardHeights->end() && std::isfinite(found->second) &&
          found->second > 0) {
        height = static_cast<int>(std::ceil(std::min(found->second, 1e9)));
      }
    }
    nodes.push_back(nodeJson(atom, bodies[i], at, height));
  }

  // Adding a key to `file` can move its members, so the `nodes` reference is not to be used from
  // here on, nor `edges` once the title is added below.
  OrderedJson& edges = file["edges"] = OrderedJson::array();
  for (const model::Atom& atom : atoms) {
    // An atom that names itself or an absent atom as parent gets no edge; the reader would only
    // count such an edge as a loop or as dangling.
    if (atom.parent_id && *atom.parent_id != atom.id && ids.contains(*atom.parent_id)) {
      edges.push_back(parentEdgeJson(*atom.parent_id, atom.id));
    }
  }
  for (const SkiaLink& link : links) {
    if (link.from_id != link.to_id && ids.contains(link.from_id) && ids.contains(link.to_id)) {
      edges.push_back(linkEdgeJson(link));
    }
  }
  file[kKorviKey] = {{"title", session.title}};
  // Text that is not valid UTF-8 is written with replacement characters instead of failing.
  return file.dump(1, '\t', false, OrderedJson::error_handler_t::replace) + "\n";
}

CanvasImport readCanvasFile(std::string_view bytes, std::string_view fallbackTitle) {
  // Each Node points into this document, so it has to outlive `nodes`, up to the last contentOf
  // and colorOf call.
  std::optional<Json> parsed = base::parseJsonText(bytes);
  if (!parsed) fail("not valid JSON");
  const Json& file = *parsed;
  if (!file.is_object()) fail("not a JSON Canvas document (an object of nodes and edges)");
  const Json* nodeList = listField(file, "nodes");
  const Json* edgeList = listField(file, "edges");
  // Tested before the general message below, so that a session file picked by mistake is named as
  // one.
  if (!nodeList && field(file, "session") && field(file, "atoms")) {
    fail("this is a Korvi session file (.korvi.json), not a canvas");
  }
  if (!nodeList || nodeList->empty()) fail("the canvas holds no nodes");

  std::vector<Node> nodes;
  // The lookup's keys are views of the ids inside this vector. Without the reservation a growing
  // vector would move its strings and leave those views dangling.
  nodes.reserve(nodeList->size());
  std::unordered_map<std::string_view, std::size_t> byId;
  for (std::size_t i = 0; i < nodeList->size(); ++i) {
    nodes.push_back(readNode((*nodeList)[i], i));
    if (!byId.emplace(nodes.back().id, i).second) {
      fail("two nodes have the id " + inQuotes(nodes.back().id));
    }
  }

  // Edges: our parent edges first claim the tree, the others become links.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(nodes.size(), kNone);
  // Walks up from the candidate to see whether the child is already above it. The walk ends
  // because every write to `parent` passes this test first, so the array never holds a cycle; a
  // new way of setting a parent must do the same.
  auto closesCycle = [&](std::size_t child, std::size_t candidate) {
    for (std::size_t at = candidate; at != kNone; at = parent[at]) {
      if (at == child) return true;
    }
    return false;
  };
  struct LinkEdge {
    std::size_t from, to;
    std::string note;
  };
  std::vector<LinkEdge> linkEdges;
  std::size_t dangling = 0;
  std::size_t loops = 0;
  if (edgeList) {
    for (std::size_t i = 0; i < edgeList->size(); ++i) {
      const Json& edge = (*edgeList)[i];
      const std::string number = std::to_string(i + 1);
      if (!edge.is_object()) fail("edge " + number + " is not an object");
      // An edge without a named end fails the whole file, whereas one whose name matches no node
      // is only counted and skipped.
      const std::string* from = textField(edge, "fromNode");
      const std::string* to = textField(edge, "toNode");
      if (!from) fail("edge " + number + " has no fromNode");
      if (!to) fail("edge " + number + " has no toNode");
      auto fromNode = byId.find(*from);
      auto toNode = byId.find(*to);
      if (fromNode == byId.end() || toNode == byId.end()) {
        ++dangling;
        continue;
      }
      if (fromNode->second == toNode->second) {
        ++loops;
        continue;
      }
      const std::size_t p = fromNode->second;
      const std::size_t c = toNode->second;
      // The first edge to claim a child wins. A flagged edge that would give a second parent or
      // close a cycle is not dropped: with 0 already above 1, an edge from 1 to 0 falls through
      // and becomes a link.
      if (korviFlag(edge, "parent") && parent[c] == kNone && !closesCycle(c, p)) {
        parent[c] = p;
        continue;
      }
      const std::string* label = textField(edge, "label");
      linkEdges.push_back({p, c, label ? std::string(base::trimJs(*label)) : std::string()});
    }
  }

  // Groups hold the nodes inside their rectangle that no parent edge placed: each goes to
  // the smallest group around it; of two equal rectangles the one drawn first is the outer.
  std::vector<std::size_t> groups;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type == NodeType::kGroup) groups.push_back(i);
  }
  auto area = [&](std::size_t i) { return nodes[i].width * nodes[i].height; };
  // Of two equal areas the later node is the inner one. This makes the order strict, so of groups
  // 2 and 5 with the same rectangle, 5 goes into 2 and never the reverse.
  auto innerThan = [&](std::size_t a, std::size_t b) {  // a lies within b's place
    return area(a) < area(b) || (area(a) == area(b) && a > b);
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (parent[i] != kNone || groups.empty()) continue;
    std::size_t best = kNone;
    for (std::size_t g : groups) {
      if (g == i || !contains(nodes[g], nodes[i])) continue;
      // Only groups need this test, since only they can contain each other; other nodes are never
      // candidates for a parent here.
      if (nodes[i].type == NodeType::kGroup && !innerThan(i, g)) continue;
      if (best == kNone || innerThan(g, best)) best = g;
    }
    // A parent edge may already have put the group below the very card it surrounds. Placing the
    // card in the group would then close a cycle, so the card stays without a parent.
    if (best != kNone && !closesCycle(i, best)) parent[i] = best;
  }

  // Read once, so the session and all atoms share one base time: three nodes get now - 2, now - 1
  // and now.
  const std::int64_t now = base::nowMs();
  CanvasImport out;
  Session& session = out.file.session;
  session.id = base::newUuid();
  const Json* korvi = korviObject(file);
  const std::string* title = korvi ? textField(*korvi, "title") : nullptr;
  session.title = title ? *title : std::string(fallbackTitle);
  session.created_at = now;
  session.updated_at = now;

  std::vector<bool> hasChildren(nodes.size(), false);
  for (std::size_t p : parent) {
    if (p != kNone) hasChildren[p] = true;
  }
  // All ids are made before any atom, because a parent may stand later in the file than its child.
  std::vector<std::string> newIds(nodes.size());
  for (std::string& id : newIds) id = base::newUuid();
  std::size_t unreadableColors = 0;
  std::vector<model::Atom>& atoms = out.file.atoms;
  atoms.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    NodeContent content = contentOf(node);
    model::Atom atom;
    atom.id = newIds[i];
    atom.title = std::move(content.title);
    atom.body = std::move(content.body);
    if (parent[i] != kNone) atom.parent_id = newIds[parent[i]];
    atom.session_id = session.id;
    // Distinct creation times in file order, which is the order the session loads in.
    atom.timestamp = now - static_cast<std::int64_t>(nodes.size() - 1 - i);
    atom.noise = korviFlag(*node.json, "noise");
    atom.raw_content = std::move(content.raw);
    atom.children_parsed = hasChildren[i];
    atom.x = node.x;
    atom.y = node.y;
    ColorRead color = colorOf(*node.json);
    atom.color = std::move(color.css);
    if (color.unreadable) ++unreadableColors;
    atoms.push_back(std::move(atom));
  }
  // Depth depends on the whole chain of parents, so it is filled in only once every atom is in the
  // list.
  for (const TreeVisit& visit : walkAtomTree(atoms)) atoms[visit.index].depth = visit.depth;

  // At most one link per pair of atoms, whichever way it runs: the first edge of a pair
  // gives its direction, the first label among them its note.
  std::unordered_map<std::uint64_t, std::size_t> pairs;
  std::size_t repeated = 0;
  for (LinkEdge& edge : linkEdges) {
    // Putting the smaller index in the high half makes the key independent of direction: edges 5
    // to 2 and 2 to 5 both give 2 in the high half and 5 in the low one. Each index has to fit in
    // 32 bits.
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(edge.from, edge.to)) << 32) |
                              std::max(edge.from, edge.to);
    // The value is the position the new link is about to take, so the link must be appended in
    // this same pass. A position is stored rather than a pointer, since appending can move the
    // links.
    auto [found, added] = pairs.emplace(key, out.file.skiaLinks.size());
    if (!added) {
      ++repeated;
      SkiaLink& kept = out.file.skiaLinks[found->second];
      if (!kept.note && !edge.note.empty()) kept.note = std::move(edge.note);
      continue;
    }
    SkiaLink link;
    link.id = base::newUuid();
    // File indexes are translated to the new ids here; the ids of the file itself do not reach the
    // imported session.
    link.from_id = newIds[edge.from];
    link.to_id = newIds[edge.to];
    link.session_id = session.id;
    if (!edge.note.empty()) link.note = std::move(edge.note);
    out.file.skiaLinks.push_back(std::move(link));
  }

  // A count of zero adds no sentence, so a canvas that lost nothing comes back with empty notes.
  if (dangling > 0) {
    out.notes.push_back(counted(dangling, "edge names", "edges name") +
                        " a node that is not in the file; left out");
  }
  if (loops > 0) {
    out.notes.push_back(counted(loops, "edge runs", "edges run") +
                        " from a node to itself; left out");
  }
  if (repeated > 0) {
    out.notes.push_back(counted(repeated, "edge repeats", "edges repeat") +
                        " a link between the same two nodes; each pair became one link");
  }
  if (unreadableColors > 0) {
    out.notes.push_back(counted(unreadableColors, "colour is", "colours are") +
                        " not a JSON Canvas colour (\"#rrggbb\" or \"1\" to \"6\"); left out");
  }
  return out;
}

}  // namespace store
