/*
 * Follows gumbo's tree construction over an HTML fragment without building a tree, and edits the
 * markup so that elements nested past a limit are left out. limitNesting() first rules out markup
 * with too few tags to matter; otherwise one Limiter makes a single pass. run() cuts the tokens,
 * startTag() and endTag() hand them to the rules of the current insertion mode, and those rules
 * update the open-element stack and the formatting list. A version counter tells whether a token
 * has changed that state, which decides whether it can still be left out. Edits gather in an
 * output buffer that trails the input.
 */
#include "base/html_nesting.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace base {
namespace {

enum class Ns : std::uint8_t { kHtml, kSvg, kMathMl };

// Names are compared as numbers: a name gumbo knows by its tag, any other by its place among
// the names seen, after the tags. Gumbo compares HTML elements by tag alone, so two names it
// does not know are the same to it; foreign elements it compares by name.
using NameId = std::uint32_t;
constexpr NameId kFirstOtherName = GUMBO_TAG_LAST + 1;

// One entry of the stack of open elements. Callers pass 0 as the id: push() and insertAt()
// overwrite it with a fresh number. Code that must find an element again after pops or removals
// keeps the id, since indexes shift.
struct Element {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  Ns ns = Ns::kHtml;
  bool htmlIntegration = false;  // a MathML annotation-xml holding HTML
  NameId name = 0;
  std::uint32_t id = 0;
};

// An entry of the list of active formatting elements; id 0 is a marker.
struct Formatting {
  // Matches the id of the Element this entry stands for. When reconstruct() or the adoption agency
  // opens a replacement element, the entry must be given the new id, or it would count as closed.
  std::uint32_t id = 0;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string attributes;  // sorted, for the rule that keeps at most three alike
};

// The insertion modes that matter inside a fragment. There is none for raw text, because run()
// steps over it by itself. kTemplate lasts only until a start tag in the template picks one of the
// others.
enum class Mode {
  kBody,
  kTable,
  kCaption,
  kColumnGroup,
  kTableBody,
  kRow,
  kCell,
  kSelect,
  kSelectInTable,
  kTemplate,
};

// How the tokenizer reads what follows a start tag.
enum class Raw { kNone, kRcdata, kRawtext, kScript, kPlaintext };

// Names the set of elements that stops a search down the stack in inScope(). kSelect works the
// other way round: everything stops it except optgroup and option.
enum class Scope { kDefault, kListItem, kButton, kTable, kSelect };

// What the tree rules need to know of a tag. run() reuses one Token for the whole pass and
// readTag() resets it, so nothing of it may be kept past the next readTag().
struct Token {
  bool start = true;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  NameId name = 0;
  bool selfClosing = false;
  bool hiddenInput = false;   // <input type=hidden>
  bool htmlEncoding = false;  // <annotation-xml encoding=text/html or application/xhtml+xml>
  std::string attributes;     // formatting elements only
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Folds ASCII letters alone, for example 'A' (65) to 'a' (97). Bytes of multi-byte characters pass
// through unchanged, whatever the locale.
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// Only `text` is folded, so `lower` must already be in lower case or the two can never match.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The tags that go on the list of active formatting elements and are reopened after a block closes
// over them. bodyStart() treats a and nobr apart from the rest, because a second one closes the
// first.
bool isFormatting(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

// Elements that never hold content, so no end tag of theirs needs leaving out with them.
bool isVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// The range test relies on gumbo numbering h1 to h6 one after another.
bool isHeading(GumboTag tag) {
  return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// Elements that generateImpliedEndTags() closes without an end tag of their own when something
// around them closes.
bool isImpliedEnd(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_P:
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
      return true;
    default:
      return false;
  }
}

// Inside these MathML elements, text and nearly all start tags follow the HTML rules; foreign()
// makes the exceptions.
bool isMathTextIntegration(const Element& e) {
  return e.ns == Ns::kMathMl &&
         (e.tag == GUMBO_TAG_MI || e.tag == GUMBO_TAG_MO || e.tag == GUMBO_TAG_MN ||
          e.tag == GUMBO_TAG_MS || e.tag == GUMBO_TAG_MTEXT);
}

// The namespace is tested first because HTML and SVG share the title tag. An annotation-xml counts
// only if its start tag carried one of the HTML encodings, which foreignStart() stores in the
// element.
bool isHtmlIntegration(const Element& e) {
  if (e.ns == Ns::kSvg) {
    return e.tag == GUMBO_TAG_FOREIGNOBJECT || e.tag == GUMBO_TAG_DESC || e.tag == GUMBO_TAG_TITLE;
  }
  return e.ns == Ns::kMathMl && e.tag == GUMBO_TAG_ANNOTATION_XML && e.htmlIntegration;
}

// The foreign elements that bound a scope and count as special.
bool isForeignBoundary(const Element& e) {
  // An annotation-xml is a boundary whatever its encoding, unlike in isHtmlIntegration().
  if (e.ns == Ns::kMathMl) return isMathTextIntegration(e) || e.tag == GUMBO_TAG_ANNOTATION_XML;
  return e.ns == Ns::kSvg &&
         (e.tag == GUMBO_TAG_FOREIGNOBJECT || e.tag == GUMBO_TAG_DESC || e.tag == GUMBO_TAG_TITLE);
}

// Special elements stop the downward walks of closeListItems() and anyOtherEnd(), and the first
// one above a formatting element is the furthest block in adoptionAgency(). Adding or removing a
// tag here therefore changes how far end tags reach.
bool isSpecial(const Element& e) {
  if (e.ns != Ns::kHtml) return isForeignBoundary(e);
  switch (e.tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

// Tells whether a search for an open element must stop at `e`. Table scope is the widest, ending
// only at html, table and template: a td hides a p below it in default scope, but does not hide a
// tr in table scope. Foreign boundary elements stop the default, list item and button scopes.
bool isScopeBoundary(const Element& e, Scope scope) {
  if (scope == Scope::kSelect) {
    return !(e.ns == Ns::kHtml && (e.tag == GUMBO_TAG_OPTGROUP || e.tag == GUMBO_TAG_OPTION));
  }
  if (e.ns != Ns::kHtml) return scope != Scope::kTable && isForeignBoundary(e);
  switch (e.tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TEMPLATE:
      return true;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
      return scope != Scope::kTable;
    case GUMBO_TAG_OL:
    case GUMBO_TAG_UL:
      return scope == Scope::kListItem;
    case GUMBO_TAG_BUTTON:
      return scope == Scope::kButton;
    default:
      return false;
  }
}

// Start tags that close a p in button scope and open an element, end tags that close
// their element when it is in scope.
bool isBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

bool isTableSection(GumboTag tag) {
  return tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD;
}

// The tree-construction state of one fragment, fed the markup's tokens as gumbo's tokenizer
// would cut them, and the edited markup it gives.
class Limiter {
 public:
  // The budget allows one reopened element per 8 bytes, so 800 bytes of markup allow 100. Filling
  // the memo with kNever keeps an untouched slot from matching a real version. The html element
  // pushed here is the floor of the stack: the popping loops stop above it and depth() does not
  // count it.
  Limiter(std::string_view markup, std::size_t maxDepth, ScriptText scripts)
      : in_(markup), max_(maxDepth), scripts_(scripts), reopenBudget_(markup.size() / 8) {
    counts_.fill(0);
    dropMemo_.fill(kNever);
    push(Element{GUMBO_TAG_HTML, Ns::kHtml, false, GUMBO_TAG_HTML, 0});
  }

  // To be called once per object: it consumes the state and moves the output buffer out. Gives
  // nullopt when the markup needs no edit.
  std::optional<std::string> run();

 private:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  // --- Tokens ---------------------------------------------------------------------------
  void text(std::size_t begin, std::size_t end);
  // The tag at in_[at] ('<' then a letter, or "</" then a letter); the position after it, or
  // npos when the markup ends inside it (gumbo drops such a tag).
  std::size_t readTag(std::size_t at, bool start, Token& token);
  void startTag(std::size_t begin, std::size_t end, Token& token);
  // How a start tag that was left out would have had its content read.
  Raw rawTextOf(const Token& token) const;
  void endTag(std::size_t begin, std::size_t end, Token& token);
  // Where the raw text that starts at `from` ends: the start of its end tag, or the end.
  std::size_t rawTextEnd(std::size_t from, Raw kind, NameId name) const;
  std::size_t scriptEnd(std::size_t from) const;
  bool isEndTagOf(std::size_t at, std::string_view name) const;
  NameId nameOf(std::string_view lower, GumboTag tag);

  // --- The edited markup ---------------------------------------------------------------
  void omit(std::size_t begin, std::size_t end);
  void escape(std::size_t begin, std::size_t end, bool ampersands);

  // --- The stack of open elements -------------------------------------------------------
  std::size_t depth() const { return stack_.size() - 1; }
  const Element& top() const { return stack_.back(); }
  bool topIs(GumboTag tag) const { return top().ns == Ns::kHtml && top().tag == tag; }
  void push(Element element);
  void pop();
  void removeAt(std::size_t index);
  void insertAt(std::size_t index, Element element);
  // A new element may open: below the limit, or once this token has changed something
  // (leaving it out then would part the state from gumbo's). Otherwise the token is left out.
  bool mayOpen(std::size_t count);
  bool insert(const Token& token);
  bool insertElement(GumboTag tag, NameId name, Ns ns, bool htmlIntegration);
  bool inScope(GumboTag tag, Scope scope) const;
  bool headingInScope() const;
  bool elementInScope(std::size_t index) const;
  std::optional<std::size_t> indexOf(std::uint32_t id) const;
  void popUntil(GumboTag tag);
  void popUntilHeading();
  void popThrough(std::size_t index);
  void generateImpliedEndTags(GumboTag except = GUMBO_TAG_LAST);
  void closeP();
  void closeListItems(bool li);
  void setMode(Mode mode);
  void resetMode();

  // --- The list of active formatting elements -------------------------------------------
  bool onStack(std::uint32_t id) const { return id < onStack_.size() && onStack_[id]; }
  // Reopens the formatting elements closed since they were opened. For a start tag, which
  // then opens `opensAfter` elements itself, nothing happens when that would pass the limit
  // (the tag is left out); text always reopens them.
  bool reconstruct(std::optional<std::size_t> opensAfter);
  // Ends the formatting elements from afe_[first] on, which are closed, so that they are
  // never reopened: what markup that reopens too many elements gets instead.
  void forgetClosedFormatting(std::size_t first);
  void addFormatting(const Token& token);
  void addMarker();
  void clearToLastMarker();
  std::optional<std::size_t> lastFormatting(GumboTag tag) const;
  std::optional<std::size_t> formattingIndexOf(std::uint32_t id) const;
  void adoptionAgency(const Token& token);

  // --- Tree construction -----------------------------------------------------------------
  bool foreign(const Token* token) const;  // nullptr: text
  void dispatchStart(Token& token);
  void dispatchEnd(Token& token);
  void htmlStart(Token& token);
  void htmlEnd(Token& token);
  void bodyStart(Token& token);
  void bodyEnd(Token& token);
  void anyOtherEnd(const Token& token);
  void tableStart(Token& token);
  void tableEnd(Token& token);
  void captionStart(Token& token);
  void captionEnd(Token& token);
  void columnGroupStart(Token& token);
  void columnGroupEnd(Token& token);
  void tableBodyStart(Token& token);
  void tableBodyEnd(Token& token);
  void rowStart(Token& token);
  void rowEnd(Token& token);
  void cellStart(Token& token);
  void cellEnd(Token& token);
  void selectStart(Token& token);
  void selectEnd(Token& token);
  void templateStart(Token& token);
  void foreignStart(const Token& token);
  void foreignEnd(Token& token);
  void insertRaw(const Token& token, Raw kind);
  void startTemplate(const Token& token);
  void endTemplate();
  bool closeTable();
  bool tableSectionInScope() const;
  void closeTableSection();
  void closeRow();
  void closeCell(GumboTag tag);
  void closeSelect();
  void clearTo(std::initializer_list<GumboTag> tags);

  // A view, so the markup must outlive the Limiter. Positions in tokens and edits are byte offsets
  // into it.
  std::string_view in_;
  // The greatest depth(), with the html element at the bottom not counted.
  std::size_t max_;
  ScriptText scripts_;
  // Open elements whose text a block reader takes whole (p, blockquote, pre, li, in any
  // namespace: the reader goes by tag).
  std::size_t blockHolders_ = 0;
  // Holds the edited form of in_[0, copied_). It stays empty until the first edit, so markup that
  // needs none is never copied.
  std::string out_;
  std::size_t copied_ = 0;  // input bytes already dealt with in out_
  bool changed_ = false;

  // Bottom first, current node last; index 0 is the html element from the constructor. It must be
  // changed only through push(), removeAt() and insertAt(), which keep counts_, onStack_,
  // blockHolders_ and version_ in step.
  std::vector<Element> stack_;
  // Lets inScope() and the template checks answer "none open" without walking the stack. Foreign
  // elements are not counted, although they may share a tag with an HTML one.
  std::array<std::uint32_t, GUMBO_TAG_LAST + 1> counts_{};  // HTML elements on the stack
  // Ids are not reused, so this grows with the number of elements ever opened, not with the depth.
  std::vector<char> onStack_;                               // by element id
  // Starts at 1 because id 0 means a marker in afe_ and no form in form_.
  std::uint32_t nextId_ = 1;
  std::vector<Formatting> afe_;
  Mode mode_ = Mode::kBody;
  // The mode chosen by the content of each template, innermost last. resetMode() goes back to it
  // when something nested in the template closes.
  std::vector<Mode> templateModes_;
  std::uint32_t form_ = 0;  // the form element pointer (0: none)
  Raw raw_ = Raw::kNone;    // set by the token just handled: raw text follows
  // Start of the token or text in hand. End tags made by forgetClosedFormatting() are written just
  // before it, so copied_ must not have passed it yet.
  std::size_t tokenBegin_ = 0;

  // Reopening closed formatting elements for every paragraph (each with other attributes,
  // so the three-alike rule never drops one) costs gumbo up to the limit's worth of elements
  // per paragraph. Real pages reopen almost none; past one per 8 bytes of markup they are
  // forgotten instead.
  std::size_t reopened_ = 0;
  std::size_t reopenBudget_ = 0;

  // Every change of the state bumps the version: a token that changed nothing before it
  // would open an element past the limit leaves no trace and can be left out.
  std::uint64_t version_ = 0;
  // The value of version_ when the current tag began. While the two are equal the tag has had no
  // effect and mayOpen() may still refuse it.
  std::uint64_t tokenVersion_ = 0;
  // Tells startTag() and run() that the current start tag was left out. It may be set only while
  // the token has changed nothing.
  bool dropped_ = false;
  // The version at which a start tag (by tag and self-closing flag) was last left out: at
  // the same version it is left out again without being worked through.
  std::array<std::uint64_t, 2 * (std::size_t{GUMBO_TAG_LAST} + 1)> dropMemo_{};

  // Elements left out, innermost last, with how many of each name: their end tags go too.
  std::vector<NameId> ghosts_;
  // Lets endTag() see at once whether an element of that name was left out, and guarantees that
  // its search through ghosts_ finds one.
  std::unordered_map<NameId, std::uint32_t> ghostCounts_;

  // The transparent hash, with std::equal_to<>, lets names_ be searched by string_view without
  // building a string for each tag.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, NameId, NameHash, std::equal_to<>> names_;
  std::string nameBuffer_;
};

// --- Tokens --------------------------------------------------------------------------------

NameId Limiter::nameOf(std::string_view lower, GumboTag tag) {
  if (tag != GUMBO_TAG_UNKNOWN) return tag;
  if (auto found = names_.find(lower); found != names_.end()) return found->second;
  const NameId id = kFirstOtherName + static_cast<NameId>(names_.size());
  names_.emplace(std::string(lower), id);
  return id;
}

// Reads the lower-cased name, then steps over attributes with the tokenizer's quoting rules, since
// a '>' inside a quoted value must not end the tag. The scan starts past "<" or "</", hence the 1
// or 2.
std::size_t Limiter::readTag(std::size_t at, bool start, Token& token) {
  std::size_t i = at + (start ? 1 : 2);
  nameBuffer_.clear();
  while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>') {
    nameBuffer_.push_back(asciiLower(in_[i]));
    ++i;
  }
  token = Token{};
  token.start = start;
  token.tag = gumbo_tagn_enum(nameBuffer_.data(), static_cast<unsigned>(nameBuffer_.size()));
  token.name = nameOf(nameBuffer_, token.tag);
  // Attributes are collected only where a rule looks at them: formatting elements are compared by
  // them, input by its type and annotation-xml by its encoding. Other tags are merely stepped
  // over, which spares the allocations.
  const bool wanted = start && (isFormatting(token.tag) || token.tag == GUMBO_TAG_INPUT ||
                                token.tag == GUMBO_TAG_ANNOTATION_XML);
  std::vector<std::pair<std::string, std::string_view>> attributes;
  for (;;) {
    while (i < in_.size() && isSpace(in_[i])) ++i;
    if (i >= in_.size()) return std::string_view::npos;
    if (in_[i] == '>') break;
    // A slash makes the tag self-closing only when '>' follows directly. Anywhere else it merely
    // separates attributes, so "<br/ >" is not self-closing.
    if (in_[i] == '/') {
      if (i + 1 < in_.size() && in_[i + 1] == '>') {
        token.selfClosing = true;
        ++i;
        break;
      }
      ++i;
      continue;
    }
    const std::size_t nameStart = i++;  // a first '=' belongs to the name
    while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') {
      ++i;
    }
    const std::string_view name = in_.substr(nameStart, i - nameStart);
    std::string_view value;
    while (i < in_.size() && isSpace(in_[i])) ++i;
    if (i < in_.size() && in_[i] == '=') {
      ++i;
      while (i < in_.size() && isSpace(in_[i])) ++i;
      if (i >= in_.size()) return std::string_view::npos;
      if (in_[i] == '"' || in_[i] == '\'') {
        // Only the same quote character closes the value. Without one the markup ends inside the
        // tag.
        const std::size_t close = in_.find(in_[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        value = in_.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        // A slash belongs to an unquoted value: "<a href=x/>" has the value "x/" and is not
        // self-closing.
        const std::size_t valueStart = i;
        while (i < in_.size() && !isSpace(in_[i]) && in_[i] != '>') ++i;
        value = in_.substr(valueStart, i - valueStart);
      }
    }
    if (wanted) {
      std::string lower;
      for (char c : name) lower.push_back(asciiLower(c));
      attributes.emplace_back(std::move(lower), value);
    }
  }
  if (wanted) {
    // A repeated attribute is dropped by the tokenizer: the first one counts.
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Sorting makes "<b x=1 y=2>" and "<b y=2 x=1>" yield the same string, so addFormatting() sees
    // them as alike. The sort is stable, so the first of two equal names in the markup is also the
    // first met here.
    std::string_view previous;
    bool any = false;
    for (const auto& [name, value] : attributes) {
      if (any && name == previous) continue;
      any = true;
      previous = name;
      if (name == "type" && equalsIgnoringCase(value, "hidden")) token.hiddenInput = true;
      if (name == "encoding" && (equalsIgnoringCase(value, "text/html") ||
                                 equalsIgnoringCase(value, "application/xhtml+xml"))) {
        token.htmlEncoding = true;
      }
      // The zero byte after each pair keeps one attribute from running into the next when the
      // strings are compared.
      token.attributes += name;
      token.attributes += '=';
      token.attributes += value;
      token.attributes += '\0';
    }
  }
  // The loop leaves `i` on the closing '>', so the next token begins one past it.
  return i + 1;
}

// The byte after the name must be a space, '/' or '>', so "</scripts>" does not end a script, nor
// does a "</script" cut off by the end of the markup. The length test comes first because the
// lines after it index without checking.
bool Limiter::isEndTagOf(std::size_t at, std::string_view name) const {
  if (at + 2 + name.size() > in_.size() || in_[at] != '<' || in_[at + 1] != '/') return false;
  if (!equalsIgnoringCase(in_.substr(at + 2, name.size()), name)) return false;
  const std::size_t after = at + 2 + name.size();
  return after < in_.size() && (isSpace(in_[after]) || in_[after] == '/' || in_[after] == '>');
}

// For "<!--<script></script>--></script>" the comment opener gives kEscaped, the inner "<script>"
// at 4 gives kDoubleEscaped, and the "</script>" at 12 only goes back to kEscaped. The "-->" at 21
// returns to kData and the "</script>" at 24 is the end.
std::size_t Limiter::scriptEnd(std::size_t from) const {
  // Script data, its escaped form after "<!--" and the doubly escaped one after a "<script"
  // there: only a "</script" outside the doubly escaped form ends it.
  enum { kData, kEscaped, kDoubleEscaped } state = kData;
  std::size_t i = from;
  for (;;) {
    // Dashes matter only once a "<!--" has been seen, so plain script data is searched for '<'
    // alone.
    i = in_.find_first_of(state == kData ? "<" : "<-", i);
    if (i == std::string_view::npos) return in_.size();
    if (in_[i] == '-') {
      // Leaves either escaped state, so a "</script" after it ends the script again.
      if (in_.substr(i, 3) == "-->") {
        state = kData;
        i += 3;
      } else {
        ++i;
      }
      continue;
    }
    if (state == kData && in_.substr(i, 4) == "<!--") {
      state = kEscaped;
      i += 4;
      continue;
    }
    if (isEndTagOf(i, "script")) {
      if (state != kDoubleEscaped) return i;
      state = kEscaped;
    } else if (state == kEscaped && i + 7 < in_.size() &&
               equalsIgnoringCase(in_.substr(i + 1, 6), "script") &&
               (isSpace(in_[i + 7]) || in_[i + 7] == '/' || in_[i + 7] == '>')) {
      state = kDoubleEscaped;
    }
    ++i;
  }
}

// Gives the position of the '<' of the end tag, which run() then reads with readTag(). The cast
// needs `name` to be a tag gumbo knows; this holds because each raw kind is set for known tags
// alone. Plaintext has no end tag and takes the rest of the markup.
std::size_t Limiter::rawTextEnd(std::size_t from, Raw kind, NameId name) const {
  if (kind == Raw::kPlaintext) return in_.size();
  if (kind == Raw::kScript) return scriptEnd(from);
  const std::string_view tagName = gumbo_normalized_tagname(static_cast<GumboTag>(name));
  for (std::size_t i = in_.find("</", from); i != std::string_view::npos;
       i = in_.find("</", i + 1)) {
    if (isEndTagOf(i, tagName)) return i;
  }
  return in_.size();
}

// Walks the markup once, byte ranges going to text(), startTag() and endTag(). Comments and
// declarations are stepped over without touching the state, and whatever is not edited reaches the
// result unchanged through copied_.
std::optional<std::string> Limiter::run() {
  std::size_t pos = 0;
  Token token;
  while (pos < in_.size()) {
    const std::size_t lt = in_.find('<', pos);
    if (lt == std::string_view::npos) {
      text(pos, in_.size());
      break;
    }
    if (lt > pos) text(pos, lt);
    // A '<' as the last byte gives '\0' here and ends up as text further down.
    const char next = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
    if (next == '!') {
      if (in_.substr(lt, 4) == "<!--") {
        // "<!-->" and "<!--->" are whole comments.
        std::size_t end;
        if (in_.substr(lt + 4, 1) == ">") {
          end = lt + 5;
        } else if (in_.substr(lt + 4, 2) == "->") {
          end = lt + 6;
        } else {
          const std::size_t close = in_.find("-->", lt + 4);
          const std::size_t bang = in_.find("--!>", lt + 4);
          // Whichever of the two closers comes first ends the comment; with neither, it runs to
          // the end of the markup.
          end = std::min(close == std::string_view::npos ? in_.size() : close + 3,
                         bang == std::string_view::npos ? in_.size() : bang + 4);
        }
        pos = end;
      } else if (stack_.size() > 1 && top().ns != Ns::kHtml && in_.substr(lt, 9) == "<![CDATA[") {
        // CDATA exists only while the current node is foreign. In HTML content the same characters
        // are a bogus comment, which ends at the first '>' in the branch below.
        const std::size_t close = in_.find("]]>", lt + 9);
        const std::size_t textEnd = close == std::string_view::npos ? in_.size() : close;
        pos = close == std::string_view::npos ? in_.size() : close + 3;
        // Gumbo asserts (and aborts the process) on a CDATA section at an integration point
        // followed by text in a table: the section becomes the text it holds.
        const bool tableMode = mode_ == Mode::kTable || mode_ == Mode::kTableBody ||
                               mode_ == Mode::kRow || mode_ == Mode::kColumnGroup;
        if (tableMode && (isHtmlIntegration(top()) || isMathTextIntegration(top()))) {
          // Turns "<![CDATA[a<b]]>" into "a&lt;b". text() must run before escape(): it may write
          // end tags at the start of the text, and escape() moves copied_ past that point.
          omit(lt, lt + 9);
          text(lt + 9, textEnd);
          escape(lt + 9, textEnd, true);
          omit(textEnd, pos);
        }
      } else {
        const std::size_t close = in_.find('>', lt + 2);
        pos = close == std::string_view::npos ? in_.size() : close + 1;
      }
      continue;
    }
    if (next == '?') {
      const std::size_t close = in_.find('>', lt + 2);
      pos = close == std::string_view::npos ? in_.size() : close + 1;
      continue;
    }
    if (next == '/') {
      const char after = lt + 2 < in_.size() ? in_[lt + 2] : '\0';
      if (after == '>') {  // "</>" is nothing at all
        pos = lt + 3;
        continue;
      }
      // "</" before anything but a letter or '>' is a bogus comment, so "</3>" goes by without
      // closing anything.
      if (!isAsciiAlpha(after)) {
        const std::size_t close = in_.find('>', lt + 2);
        pos = close == std::string_view::npos ? in_.size() : close + 1;
        continue;
      }
      const std::size_t end = readTag(lt, false, token);
      // The markup ends inside the tag, so there is nothing more to follow; the unread rest is
      // copied as it stands.
      if (end == std::string_view::npos) break;
      endTag(lt, end, token);
      pos = end;
      continue;
    }
    // A '<' with no letter after it is text, so "a < b" arrives as three pieces: "a ", "<" and "
    // b".
    if (!isAsciiAlpha(next)) {
      text(lt, lt + 1);
      pos = lt + 1;
      continue;
    }
    const std::size_t end = readTag(lt, true, token);
    if (end == std::string_view::npos) break;
    startTag(lt, end, token);
    pos = end;
    if (raw_ == Raw::kNone) continue;
    // The element's raw text, then its end tag, which closes it whatever it is.
    const Raw kind = raw_;
    raw_ = Raw::kNone;
    // Taken now because the token is about to be overwritten by its end tag, while the outcome of
    // the start tag still decides how both the text and that end tag are treated.
    const bool kept = !dropped_;
    const std::size_t textEnd = rawTextEnd(pos, kind, token.name);
    if (!kept) {
      // Left out with its element, the raw text is text of the element that holds it.
      text(pos, textEnd);
      // Escaping keeps the former raw text from being read as tags. In RCDATA character references
      // already worked, so its ampersands stay; in the other kinds '&' was literal and has to
      // become "&amp;" to read the same. As with CDATA, text() has to come first.
      escape(pos, textEnd, kind != Raw::kRcdata);
    } else if (scripts_ == ScriptText::kInBlocksOnly && blockHolders_ == 0 &&
               (token.tag == GUMBO_TAG_SCRIPT || token.tag == GUMBO_TAG_STYLE)) {
      // Drops the content of a script or style that no open block holder encloses, while its tags
      // stay in the markup. The element itself is never a block holder, so it does not influence
      // the test.
      omit(pos, textEnd);
    }
    pos = textEnd;
    if (pos >= in_.size()) break;
    const std::size_t closeEnd = readTag(pos, false, token);
    if (closeEnd == std::string_view::npos) break;
    // Nothing can open inside raw text, so a kept element is still the current node and one pop()
    // closes it. A left-out one has no entry in ghosts_, so its end tag has to be removed here.
    if (kept) {
      pop();
    } else {
      omit(pos, closeEnd);
    }
    pos = closeEnd;
  }
  if (!changed_) return std::nullopt;
  // Adds what follows the last edit. Without this the result would stop at that edit.
  out_.append(in_.substr(copied_));
  return std::move(out_);
}

// Plays the effect of text on the state, which is to reopen formatting elements closed by a
// block's end; the text itself is not stored. Text in foreign content has no such effect. It may
// go past the depth limit, since text is never left out.
void Limiter::text(std::size_t begin, std::size_t end) {
  if (foreign(nullptr)) return;
  tokenBegin_ = begin;
  bool nonSpace = false;
  // White space inside a table stays in it and reopens nothing. Other characters are moved out of
  // the table and do reopen formatting.
  for (std::size_t i = begin; i < end && !nonSpace; ++i) nonSpace = !isSpace(in_[i]);
  switch (mode_) {
    case Mode::kBody:
    case Mode::kCaption:
    case Mode::kCell:
    case Mode::kTemplate:
      reconstruct(std::nullopt);
      break;
    case Mode::kTable:
    case Mode::kTableBody:
    case Mode::kRow:
      if (nonSpace) reconstruct(std::nullopt);
      break;
    case Mode::kColumnGroup:
      // Text other than space ends a colgroup and is then handled as text in the table.
      if (nonSpace && topIs(GUMBO_TAG_COLGROUP)) {
        pop();
        setMode(Mode::kTable);
        reconstruct(std::nullopt);
      }
      break;
    case Mode::kSelect:
    case Mode::kSelectInTable:
      break;
  }
}

// Asked only about a tag that was left out. Such a tag has changed nothing, so foreign() still
// gives the answer it would have given when the tag was read.
Raw Limiter::rawTextOf(const Token& token) const {
  if (foreign(&token)) return Raw::kNone;
  switch (token.tag) {
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
      return Raw::kRcdata;
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
      return Raw::kRawtext;
    case GUMBO_TAG_SCRIPT:
      return Raw::kScript;
    case GUMBO_TAG_PLAINTEXT:
      return Raw::kPlaintext;
    default:
      return Raw::kNone;
  }
}

// Lets the tree rules act on the tag, then removes it from the markup if they refused it. A
// refusal leaves version_ as it was, which is what makes the memo valid: until something changes
// the state, the same kind of tag is refused again without walking the stack.
void Limiter::startTag(std::size_t begin, std::size_t end, Token& token) {
  // Two slots per tag: a tag numbered 5 uses slot 10, or 11 when self-closing.
  const std::size_t memo = 2 * static_cast<std::size_t>(token.tag) + (token.selfClosing ? 1 : 0);
  tokenVersion_ = version_;
  tokenBegin_ = begin;
  dropped_ = false;
  raw_ = Raw::kNone;
  if (dropMemo_[memo] == version_) {
    dropped_ = true;  // the same tag was left out in this same state
  } else {
    dispatchStart(token);
  }
  if (!dropped_) return;
  dropMemo_[memo] = version_;
  // What the element would have held as raw text is still taken as its text.
  raw_ = rawTextOf(token);
  // Void elements, and foreign ones closed by their own slash, have no end tag to come, so
  // recording them would make a later, unrelated end tag vanish.
  const bool element = !isVoid(token.tag) && !(token.selfClosing && foreign(&token));
  omit(begin, end);
  // With raw text, run() finds and removes the end tag itself, so no ghost is recorded.
  if (raw_ == Raw::kNone && element) {
    ghosts_.push_back(token.name);
    ++ghostCounts_[token.name];
  }
}

// End tags of left-out elements go before the tree rules see them, as they would otherwise close
// an outer element of the same name. With div and then span left out, "</div>" removes both
// entries, and a later "</span>" reaches the rules as an ordinary end tag.
void Limiter::endTag(std::size_t begin, std::size_t end, Token& token) {
  if (auto ghost = ghostCounts_.find(token.name);
      ghost != ghostCounts_.end() && ghost->second > 0) {
    // It closes an element that was left out, and everything left out inside it.
    for (;;) {
      const NameId name = ghosts_.back();
      ghosts_.pop_back();
      --ghostCounts_[name];
      if (name == token.name) break;
    }
    omit(begin, end);
    return;
  }
  tokenVersion_ = version_;
  tokenBegin_ = begin;
  dispatchEnd(token);
}

// --- The edited markup ---------------------------------------------------------------------

void Limiter::omit(std::size_t begin, std::size_t end) {
  if (!changed_) out_.reserve(in_.size());
  changed_ = true;
  out_.append(in_.substr(copied_, begin - copied_));
  copied_ = end;
}

// Replaces the range with its escaped form and marks it as dealt with. Only '<' and '&' can begin
// markup within text, so the other bytes are kept.
void Limiter::escape(std::size_t begin, std::size_t end, bool ampersands) {
  omit(begin, begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (in_[i] == '<') {
      out_ += "&lt;";
    } else if (in_[i] == '&' && ampersands) {
      out_ += "&amp;";
    } else {
      out_ += in_[i];
    }
  }
  copied_ = end;
}

// --- The stack of open elements --------------------------------------------------------------

bool holdsBlockText(GumboTag tag) {
  return tag == GUMBO_TAG_P || tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_PRE ||
         tag == GUMBO_TAG_LI;
}

// Opens an element without asking about the limit; insertElement() does the asking. The bump of
// version_ also means that the current token can no longer be left out.
void Limiter::push(Element element) {
  if (holdsBlockText(element.tag)) ++blockHolders_;
  element.id = nextId_++;
  // Growing to twice the id keeps the total cost linear: the first id, 1, makes room for 18
  // entries and id 18 then for 52.
  if (onStack_.size() <= element.id) onStack_.resize(element.id * 2 + 16, 0);
  onStack_[element.id] = 1;
  if (element.ns == Ns::kHtml) ++counts_[element.tag];
  stack_.push_back(element);
  ++version_;
}

void Limiter::pop() {
  removeAt(stack_.size() - 1);
}

// Takes an element out wherever it stands; those above it stay open and move down one index. The
// bookkeeping comes before the erase because `element` refers into stack_.
void Limiter::removeAt(std::size_t index) {
  const Element& element = stack_[index];
  if (holdsBlockText(element.tag)) --blockHolders_;
  onStack_[element.id] = 0;
  if (element.ns == Ns::kHtml) --counts_[element.tag];
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
  ++version_;
}

// Like push(), but within the stack. The element gets a new id even when it is a copy of one just
// removed, so a formatting entry for it must be updated by the caller.
void Limiter::insertAt(std::size_t index, Element element) {
  if (holdsBlockText(element.tag)) ++blockHolders_;
  element.id = nextId_++;
  if (onStack_.size() <= element.id) onStack_.resize(element.id * 2 + 16, 0);
  onStack_[element.id] = 1;
  if (element.ns == Ns::kHtml) ++counts_[element.tag];
  stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(index), element);
  ++version_;
}

// With a limit of 400 and a depth of 399, one more element fits (400) and two do not (401). A
// refusal sets dropped_, and the caller must then return without touching the state. A token that
// has already closed or opened something is let through even past the limit.
bool Limiter::mayOpen(std::size_t count) {
  if (depth() + count <= max_ || version_ != tokenVersion_) return true;
  dropped_ = true;
  return false;
}

// Every start tag's own element goes through here, directly or by insert(). On false the caller
// must not add a marker, a formatting entry or a mode change for the missing element.
bool Limiter::insertElement(GumboTag tag, NameId name, Ns ns, bool htmlIntegration) {
  if (!mayOpen(1)) return false;
  push(Element{tag, ns, htmlIntegration, name, 0});
  return true;
}

bool Limiter::insert(const Token& token) {
  return insertElement(token.tag, token.name, Ns::kHtml, false);
}

// Walks from the current node down. The tag is tested before the boundary because it may itself be
// one, as a table is in table scope; the other order would never find it.
bool Limiter::inScope(GumboTag tag, Scope scope) const {
  if (counts_[tag] == 0) return false;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->ns == Ns::kHtml && it->tag == tag) return true;
    if (isScopeBoundary(*it, scope)) return false;
  }
  return false;
}

// Any heading level will do, since an end tag of one level also closes a heading of another.
bool Limiter::headingInScope() const {
  bool any = false;
  for (GumboTag tag :
       {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6}) {
    any = any || counts_[tag] > 0;
  }
  if (!any) return false;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->ns == Ns::kHtml && isHeading(it->tag)) return true;
    if (isScopeBoundary(*it, Scope::kDefault)) return false;
  }
  return false;
}

// For a known element rather than a tag; only the elements above it are tested, not the element
// itself.
bool Limiter::elementInScope(std::size_t index) const {
  for (std::size_t i = stack_.size() - 1; i > index; --i) {
    if (isScopeBoundary(stack_[i], Scope::kDefault)) return false;
  }
  return true;
}

// Finds an element by id after the stack has shifted. Closed elements are answered from onStack_
// without a walk.
std::optional<std::size_t> Limiter::indexOf(std::uint32_t id) const {
  if (!onStack(id)) return std::nullopt;
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].id == id) return i;
  }
  return std::nullopt;
}

// Removes the match together with everything above it. Without a match it empties the stack down
// to the html element, so test that the tag is open first.
void Limiter::popUntil(GumboTag tag) {
  while (stack_.size() > 1) {
    const bool found = topIs(tag);
    pop();
    if (found) return;
  }
}

void Limiter::popUntilHeading() {
  while (stack_.size() > 1) {
    const bool found = top().ns == Ns::kHtml && isHeading(top().tag);
    pop();
    if (found) return;
  }
}

// Closes the element at `index` and everything above it, but never the html element at the bottom.
void Limiter::popThrough(std::size_t index) {
  while (stack_.size() > index && stack_.size() > 1) pop();
}

// Stops at the first element whose end may not be implied, or at one tagged `except`. The default
// is no element's tag, so it spares nothing.
void Limiter::generateImpliedEndTags(GumboTag except) {
  while (stack_.size() > 1 && top().ns == Ns::kHtml && isImpliedEnd(top().tag) &&
         top().tag != except) {
    pop();
  }
}

// A block start tag ends an open paragraph. Button scope keeps a paragraph outside a button open
// while blocks are added inside the button.
void Limiter::closeP() {
  if (!inScope(GUMBO_TAG_P, Scope::kButton)) return;
  generateImpliedEndTags(GUMBO_TAG_P);
  popUntil(GUMBO_TAG_P);
}

// Closes the item that a new li, or a new dd or dt, ends. The walk passes address, div and p but
// stops at other special elements: in "<li><div><li>" the second li closes the first, in
// "<li><ul><li>" it is nested.
void Limiter::closeListItems(bool li) {
  for (std::size_t i = stack_.size() - 1; i > 0; --i) {
    const Element& node = stack_[i];
    const bool match =
        node.ns == Ns::kHtml &&
        (li ? node.tag == GUMBO_TAG_LI : (node.tag == GUMBO_TAG_DD || node.tag == GUMBO_TAG_DT));
    if (match) {
      // Copied because `node` refers to a stack entry that the calls below remove.
      const GumboTag tag = node.tag;
      generateImpliedEndTags(tag);
      popUntil(tag);
      return;
    }
    if (isSpecial(node) &&
        !(node.ns == Ns::kHtml && (node.tag == GUMBO_TAG_ADDRESS || node.tag == GUMBO_TAG_DIV ||
                                   node.tag == GUMBO_TAG_P))) {
      return;
    }
  }
}

// Setting the mode that is already in force leaves version_ alone, so it does not by itself
// prevent the token from being left out.
void Limiter::setMode(Mode mode) {
  if (mode_ == mode) return;
  mode_ = mode;
  ++version_;
}

// As gumbo resets it: by tag, whatever the namespace (a select inside MathML counts).
void Limiter::resetMode() {
  // Derives the mode from the innermost element that determines one; needed after a table, select
  // or template closes and uncovers whatever held it.
  for (std::size_t i = stack_.size() - 1; i > 0; --i) {
    const Element& node = stack_[i];
    switch (node.tag) {
      case GUMBO_TAG_SELECT: {
        Mode mode = Mode::kSelect;
        // Looks below the select for a table, which decides whether table tags may close the
        // select. A template in between hides the table.
        for (std::size_t j = i; j-- > 1;) {
          if (stack_[j].ns != Ns::kHtml) continue;
          if (stack_[j].tag == GUMBO_TAG_TEMPLATE) break;
          if (stack_[j].tag == GUMBO_TAG_TABLE) {
            mode = Mode::kSelectInTable;
            break;
          }
        }
        setMode(mode);
        return;
      }
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        setMode(Mode::kCell);
        return;
      case GUMBO_TAG_TR:
        setMode(Mode::kRow);
        return;
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
        setMode(Mode::kTableBody);
        return;
      case GUMBO_TAG_CAPTION:
        setMode(Mode::kCaption);
        return;
      case GUMBO_TAG_COLGROUP:
        setMode(Mode::kColumnGroup);
        return;
      case GUMBO_TAG_TABLE:
        setMode(Mode::kTable);
        return;
      case GUMBO_TAG_TEMPLATE:
        setMode(templateModes_.empty() ? Mode::kBody : templateModes_.back());
        return;
      case GUMBO_TAG_BODY:
        setMode(Mode::kBody);
        return;
      default:
        break;
    }
  }
  setMode(Mode::kBody);  // the fragment's context, a div
}

// --- The list of active formatting elements ----------------------------------------------------

bool Limiter::reconstruct(std::optional<std::size_t> opensAfter) {
  // Nothing to do when the newest entry is a marker or still open.
  if (afe_.empty() || afe_.back().id == 0 || onStack(afe_.back().id)) return true;
  // Finds the unbroken run of closed entries at the end of the list. For marker, b open, i closed,
  // u closed, `first` goes from 3 to 2 and the count is 4 - 2 = 2.
  std::size_t first = afe_.size() - 1;
  while (first > 0 && afe_[first - 1].id != 0 && !onStack(afe_[first - 1].id)) --first;
  const std::size_t count = afe_.size() - first;
  // The budget is tested before the limit: once it is spent the entries are ended for good, and
  // the token goes on without them.
  if (reopened_ + count > reopenBudget_) {
    forgetClosedFormatting(first);
    return true;
  }
  // The reopened elements and those the tag opens are weighed together before anything is pushed.
  // Checking after the first push would be too late, as version_ would have moved and the tag
  // could not be left out.
  if (opensAfter && !mayOpen(count + *opensAfter)) return false;
  reopened_ += count;
  for (std::size_t i = first; i < afe_.size(); ++i) {
    push(Element{afe_[i].tag, Ns::kHtml, false, afe_[i].tag, 0});
    // Ties the entry to the new element, so that it counts as open again and its end tag can find
    // it.
    afe_[i].id = top().id;
  }
  return true;
}

void Limiter::forgetClosedFormatting(std::size_t first) {
  // An end tag for a formatting element that is no longer open takes it off the list and
  // changes nothing else, unless the current node is an element of that name outside the
  // list (the end tag would close that one instead).
  while (afe_.size() > first) {
    // Works from the newest entry back, so the end tags appear innermost first and each acts on
    // the last entry of its name.
    const GumboTag tag = afe_.back().tag;
    if (topIs(tag) && !formattingIndexOf(top().id)) return;
    // An empty edit that brings the output up to the current token; the end tag then lands just
    // before that token, where gumbo will read it ahead of the reopening.
    omit(tokenBegin_, tokenBegin_);
    out_ += "</";
    out_ += gumbo_normalized_tagname(tag);
    out_ += '>';
    afe_.pop_back();
    ++version_;
  }
}

// Must follow directly on inserting the element, as it takes the id from the current node. With
// three equal b entries after the last marker, a fourth pushes out the lowest of them, which stays
// on the stack but is not reopened once closed.
void Limiter::addFormatting(const Token& token) {
  // At most three alike (same tag and attributes) after the last marker: the earliest goes.
  std::size_t alike = 0;
  std::size_t earliest = 0;
  for (std::size_t i = afe_.size(); i-- > 0 && afe_[i].id != 0;) {
    if (afe_[i].tag == token.tag && afe_[i].attributes == token.attributes) {
      ++alike;
      earliest = i;
    }
  }
  if (alike >= 3) afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(earliest));
  afe_.push_back(Formatting{top().id, token.tag, token.attributes});
  ++version_;
}

// Shields the formatting outside a cell, caption, template or object from what happens inside.
// Each marker is taken off again by clearToLastMarker() when that element closes.
void Limiter::addMarker() {
  afe_.push_back(Formatting{});
  ++version_;
}

// Drops the entries added since the last marker and the marker too. With no marker in the list it
// empties the list.
void Limiter::clearToLastMarker() {
  while (!afe_.empty()) {
    const bool marker = afe_.back().id == 0;
    afe_.pop_back();
    ++version_;
    if (marker) return;
  }
}

// Stops at a marker, so formatting opened outside a table cell is not found from within it.
std::optional<std::size_t> Limiter::lastFormatting(GumboTag tag) const {
  for (std::size_t i = afe_.size(); i-- > 0 && afe_[i].id != 0;) {
    if (afe_[i].tag == tag) return i;
  }
  return std::nullopt;
}

// Unlike lastFormatting(), this looks past markers, because it asks about one particular element.
std::optional<std::size_t> Limiter::formattingIndexOf(std::uint32_t id) const {
  for (std::size_t i = afe_.size(); i-- > 0;) {
    if (afe_[i].id == id) return i;
  }
  return std::nullopt;
}

// Gumbo's adoption agency, which differs from today's rules in three places: an end tag
// whose formatting element is not in the list (or lies beyond a marker) is ignored rather
// than closing elements as any other end tag does; "in scope" is asked of the tag, not of the
// element; and a formatting element dropped from the list in the inner loop stays open.
void Limiter::adoptionAgency(const Token& token) {
  const GumboTag subject = token.tag;
  // The current node has the right name but is no longer listed, so closing it is all there is to
  // do.
  if (topIs(subject) && !formattingIndexOf(top().id)) {
    pop();
    return;
  }
  // For "<b><p>x</b>", the first round finds p as the furthest block, takes b out from under it
  // and opens a fresh b inside p, with a new list entry. The second round finds no block within
  // that b, closes it and drops its entry, leaving p alone open. Eight rounds is the cap.
  for (int outer = 0; outer < 8; ++outer) {
    const std::optional<std::size_t> formatting = lastFormatting(subject);
    if (!formatting) return;
    // A copy, since the list is edited below while the id and attributes are still needed.
    const Formatting entry = afe_[*formatting];
    const std::optional<std::size_t> at = indexOf(entry.id);
    // The element was closed earlier, by a block's end for instance, so only its entry is left to
    // remove.
    if (!at) {
      afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(*formatting));
      ++version_;
      return;
    }
    if (!inScope(subject, Scope::kDefault)) return;
    std::optional<std::size_t> furthest;
    for (std::size_t i = *at + 1; i < stack_.size(); ++i) {
      if (isSpecial(stack_[i])) {
        furthest = i;
        break;
      }
    }
    // No block inside: the element closes along with everything in it. In "<b><i>x</b>" the i
    // closes too, but stays on the list and is reopened by the next text.
    if (!furthest) {
      popThrough(*at);
      afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(*formatting));
      ++version_;
      return;
    }
    // Kept by id because the removals in the loop below shift the indexes.
    const std::uint32_t furthestId = stack_[*furthest].id;
    std::size_t bookmark = *formatting + 1;
    std::uint32_t lastNode = furthestId;
    std::size_t node = *furthest;
    for (int inner = 1;; ++inner) {
      --node;  // the element above; one that was removed leaves the next one in its place
      if (stack_[node].id == entry.id) break;
      const std::optional<std::size_t> listed = formattingIndexOf(stack_[node].id);
      if (inner > 3 && listed) {
        afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(*listed));
        ++version_;
        // Erasing an entry ahead of the bookmark moves the place it means down by one.
        if (*listed < bookmark) --bookmark;
        continue;
      }
      // An element that is not on the formatting list leaves the stack and gets no replacement.
      if (!listed) {
        removeAt(node);
        continue;
      }
      // A fresh element takes the node's place in the stack and in the list.
      Element fresh = stack_[node];
      removeAt(node);
      insertAt(node, fresh);
      afe_[*listed].id = stack_[node].id;
      // For the first element replaced, the one nearest the furthest block, the bookmark moves to
      // just after its entry, so the new formatting element is listed inside it.
      if (lastNode == furthestId) bookmark = *listed + 1;
      lastNode = stack_[node].id;
    }
    // A fresh formatting element, made a child of the furthest block, takes the old one's
    // place in the list at the bookmark and opens right after the furthest block.
    const std::size_t listedOld = *formattingIndexOf(entry.id);
    if (listedOld < bookmark) --bookmark;
    afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(listedOld));
    // Looked up again by id, as is the furthest block next: both may have moved, and this removal
    // itself lowers the block's index by one.
    removeAt(*indexOf(entry.id));
    const std::size_t below = *indexOf(furthestId) + 1;
    insertAt(below, Element{subject, Ns::kHtml, false, subject, 0});
    afe_.insert(afe_.begin() + static_cast<std::ptrdiff_t>(std::min(bookmark, afe_.size())),
                Formatting{stack_[below].id, subject, entry.attributes});
    ++version_;
  }
}

// --- Tree construction -------------------------------------------------------------------------

bool Limiter::foreign(const Token* token) const {
  // Decides whether a token follows the foreign rules instead of those of the insertion mode. It
  // depends on the current node alone, so it has to be asked again after a pop.
  if (stack_.size() == 1) return false;  // the context, a div
  const Element& node = top();
  if (node.ns == Ns::kHtml) return false;
  const bool startOrText = !token || token->start;
  // The mglyph and malignmark start tags stay MathML here. End tags are not covered, so they go to
  // foreignEnd().
  if (isMathTextIntegration(node) && (!token || (token->start && token->tag != GUMBO_TAG_MGLYPH &&
                                                 token->tag != GUMBO_TAG_MALIGNMARK))) {
    return false;
  }
  if (node.ns == Ns::kMathMl && node.tag == GUMBO_TAG_ANNOTATION_XML && token && token->start &&
      token->tag == GUMBO_TAG_SVG) {
    return false;
  }
  // At an HTML integration point text and start tags are HTML, while an end tag is still matched
  // against the foreign elements first.
  return !(isHtmlIntegration(node) && startOrText);
}

// Also the way back in for a tag that has just closed a table or a select: both the current node
// and the mode may be different by then, so the choice is made anew.
void Limiter::dispatchStart(Token& token) {
  if (foreign(&token)) {
    foreignStart(token);
  } else {
    htmlStart(token);
  }
}

void Limiter::dispatchEnd(Token& token) {
  if (foreign(&token)) {
    foreignEnd(token);
  } else {
    htmlEnd(token);
  }
}

void Limiter::htmlStart(Token& token) {
  switch (mode_) {
    case Mode::kBody:
      return bodyStart(token);
    case Mode::kTable:
      return tableStart(token);
    case Mode::kCaption:
      return captionStart(token);
    case Mode::kColumnGroup:
      return columnGroupStart(token);
    case Mode::kTableBody:
      return tableBodyStart(token);
    case Mode::kRow:
      return rowStart(token);
    case Mode::kCell:
      return cellStart(token);
    case Mode::kSelect:
    case Mode::kSelectInTable:
      return selectStart(token);
    case Mode::kTemplate:
      return templateStart(token);
  }
}

void Limiter::htmlEnd(Token& token) {
  switch (mode_) {
    case Mode::kBody:
    case Mode::kTemplate:
      // Before a template's content has chosen a mode, no end tag but the template's own has an
      // effect.
      if (mode_ == Mode::kTemplate && token.tag != GUMBO_TAG_TEMPLATE) return;
      return bodyEnd(token);
    case Mode::kTable:
      return tableEnd(token);
    case Mode::kCaption:
      return captionEnd(token);
    case Mode::kColumnGroup:
      return columnGroupEnd(token);
    case Mode::kTableBody:
      return tableBodyEnd(token);
    case Mode::kRow:
      return rowEnd(token);
    case Mode::kCell:
      return cellEnd(token);
    case Mode::kSelect:
    case Mode::kSelectInTable:
      return selectEnd(token);
  }
}

// raw_ is set only if the element opened. When it was refused, startTag() sets it from rawTextOf()
// instead, so run() steps over the text in both cases.
void Limiter::insertRaw(const Token& token, Raw kind) {
  if (insert(token)) raw_ = kind;
}

// The marker and the mode entry belong to the element; adding them after a refusal would leave
// them with no end tag to take them off.
void Limiter::startTemplate(const Token& token) {
  if (!insert(token)) return;
  addMarker();
  templateModes_.push_back(Mode::kTemplate);
  setMode(Mode::kTemplate);
}

// The order matters: resetMode() reads the last entry of templateModes_, which must by then belong
// to an enclosing template.
void Limiter::endTemplate() {
  if (counts_[GUMBO_TAG_TEMPLATE] == 0) return;
  popUntil(GUMBO_TAG_TEMPLATE);
  clearToLastMarker();
  if (!templateModes_.empty()) templateModes_.pop_back();
  resetMode();
}

// The start tag rules for ordinary content, also used by other modes for tags they do not treat
// specially. Rules that close something first thereby change the state, and their element then
// opens even at the limit; a tag that closes nothing can still be refused.
void Limiter::bodyStart(Token& token) {
  const GumboTag tag = token.tag;
  if (isBlock(tag) || tag == GUMBO_TAG_P) {
    closeP();
    insert(token);
    return;
  }
  if (isHeading(tag)) {
    closeP();
    // A heading directly inside a heading closes it, so "<h1>a<h2>" leaves only the h2 open. With
    // an element in between, both stay open.
    if (top().ns == Ns::kHtml && isHeading(top().tag)) pop();
    insert(token);
    return;
  }
  if (isFormatting(tag) && tag != GUMBO_TAG_A && tag != GUMBO_TAG_NOBR) {
    // The 1 stands for the element itself. The list entry comes last because it needs the element
    // on the stack.
    if (reconstruct(1) && insert(token)) addFormatting(token);
    return;
  }
  switch (tag) {
    // These are ignored here or hold nothing, so they leave the stack as it was, cannot go past
    // the limit and stay in the markup.
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      return;
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
      return insertRaw(token, Raw::kRawtext);
    case GUMBO_TAG_SCRIPT:
      return insertRaw(token, Raw::kScript);
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
      return insertRaw(token, Raw::kRcdata);
    case GUMBO_TAG_TEMPLATE:
      return startTemplate(token);
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
      closeP();
      insert(token);
      return;
    case GUMBO_TAG_FORM:
      // Forms do not nest: while one is pointed to, another start tag is ignored. Inside a
      // template the pointer is neither consulted nor set.
      if (form_ != 0 && counts_[GUMBO_TAG_TEMPLATE] == 0) return;
      closeP();
      if (insert(token) && counts_[GUMBO_TAG_TEMPLATE] == 0) {
        form_ = top().id;
        ++version_;
      }
      return;
    // The item is closed before the paragraph, since closing it usually takes an open p inside it
    // along.
    case GUMBO_TAG_LI:
      closeListItems(true);
      closeP();
      insert(token);
      return;
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
      closeListItems(false);
      closeP();
      insert(token);
      return;
    case GUMBO_TAG_PLAINTEXT:
      closeP();
      return insertRaw(token, Raw::kPlaintext);
    case GUMBO_TAG_BUTTON:
      // A button inside a button ends the first, then the tag is handled again. Each round pops at
      // least one element, so the recursion ends.
      if (inScope(GUMBO_TAG_BUTTON, Scope::kDefault)) {
        generateImpliedEndTags();
        popUntil(GUMBO_TAG_BUTTON);
        return bodyStart(token);
      }
      if (reconstruct(1)) insert(token);
      return;
    case GUMBO_TAG_A:
      // Links do not nest, so the earlier one is ended as if by its end tag. That may leave its
      // entry or element behind, and both are then removed by hand; otherwise the old link would
      // be reopened around the new one.
      if (lastFormatting(GUMBO_TAG_A)) {
        adoptionAgency(token);
        if (const std::optional<std::size_t> left = lastFormatting(GUMBO_TAG_A)) {
          const std::uint32_t id = afe_[*left].id;
          afe_.erase(afe_.begin() + static_cast<std::ptrdiff_t>(*left));
          ++version_;
          if (const std::optional<std::size_t> at = indexOf(id)) removeAt(*at);
        }
      }
      if (reconstruct(1) && insert(token)) addFormatting(token);
      return;
    case GUMBO_TAG_NOBR:
      // Reopening comes first because it may bring an earlier nobr back into scope. The adoption
      // agency can then close elements that are still listed, hence the second call.
      if (!reconstruct(1)) return;
      if (inScope(GUMBO_TAG_NOBR, Scope::kDefault)) {
        adoptionAgency(token);
        if (!reconstruct(1)) return;
      }
      if (insert(token)) addFormatting(token);
      return;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
      if (reconstruct(1) && insert(token)) addMarker();
      return;
    case GUMBO_TAG_TABLE:
      closeP();
      if (insert(token)) setMode(Mode::kTable);
      return;
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_INPUT:
      // These elements hold nothing and are not put on the stack, so the tag is refused only when
      // the formatting it would reopen does not fit.
      reconstruct(0);
      return;
    case GUMBO_TAG_HR:
      closeP();
      return;
    case GUMBO_TAG_ISINDEX:
      if (form_ != 0 && counts_[GUMBO_TAG_TEMPLATE] == 0) return;
      closeP();
      return;
    case GUMBO_TAG_XMP:
      closeP();
      if (reconstruct(1)) insertRaw(token, Raw::kRawtext);
      return;
    case GUMBO_TAG_SELECT: {
      if (!reconstruct(1)) return;
      // Within a table the select gets the mode in which table tags close it; elsewhere such tags
      // are ignored inside it.
      const bool inTable = mode_ == Mode::kTable || mode_ == Mode::kCaption ||
                           mode_ == Mode::kTableBody || mode_ == Mode::kRow || mode_ == Mode::kCell;
      if (insert(token)) setMode(inTable ? Mode::kSelectInTable : Mode::kSelect);
      return;
    }
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
      if (topIs(GUMBO_TAG_OPTION)) pop();
      if (reconstruct(1)) insert(token);
      return;
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RTC:
      // Both pairs close what ruby text was open, but rp and rt leave an rtc open because they may
      // stand inside it.
      if (inScope(GUMBO_TAG_RUBY, Scope::kDefault)) generateImpliedEndTags();
      insert(token);
      return;
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
      if (inScope(GUMBO_TAG_RUBY, Scope::kDefault)) generateImpliedEndTags(GUMBO_TAG_RTC);
      insert(token);
      return;
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
      // A self-closing svg or math opens nothing, though it still reopens formatting first.
      if (reconstruct(1) && !token.selfClosing) {
        insertElement(tag, token.name, tag == GUMBO_TAG_SVG ? Ns::kSvg : Ns::kMathMl, false);
      }
      return;
    default:
      if (reconstruct(1)) insert(token);
      return;
  }
}

void Limiter::anyOtherEnd(const Token& token) {
  for (std::size_t i = stack_.size() - 1; i > 0; --i) {
    const Element& node = stack_[i];
    if (node.ns == Ns::kHtml && node.tag == token.tag) {
      // Kept by id because `node` refers into the stack. The implied end tags spare this tag, so
      // the element is still there to be found.
      const std::uint32_t id = node.id;
      generateImpliedEndTags(token.tag);
      popThrough(*indexOf(id));
      return;
    }
    if (isSpecial(node)) return;
  }
}

void Limiter::bodyEnd(Token& token) {
  const GumboTag tag = token.tag;
  if (isBlock(tag) || tag == GUMBO_TAG_BUTTON || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_PRE) {
    if (!inScope(tag, Scope::kDefault)) return;
    // Elements whose end may be implied close first, then popUntil() takes the element with
    // anything still open above it. The scope test just before guarantees that there is one to
    // find.
    generateImpliedEndTags(tag);
    popUntil(tag);
    return;
  }
  if (isHeading(tag)) {
    // The levels need not match: "</h2>" closes an open h1.
    if (!headingInScope()) return;
    generateImpliedEndTags();
    popUntilHeading();
    return;
  }
  if (isFormatting(tag)) return adoptionAgency(token);
  switch (tag) {
    case GUMBO_TAG_TEMPLATE:
      return endTemplate();
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
      return;  // a fragment has no body element
    case GUMBO_TAG_FORM: {
      if (counts_[GUMBO_TAG_TEMPLATE] > 0) {
        if (!inScope(GUMBO_TAG_FORM, Scope::kDefault)) return;
        generateImpliedEndTags();
        popUntil(GUMBO_TAG_FORM);
        return;
      }
      // The pointer is cleared even when the form has already left the stack, so a later form tag
      // can open one.
      const std::uint32_t form = std::exchange(form_, 0);
      if (form != 0) ++version_;
      const std::optional<std::size_t> at = form == 0 ? std::nullopt : indexOf(form);
      if (!at || !elementInScope(*at)) return;
      generateImpliedEndTags();
      // Only the form leaves the stack. In "<form><div></form>" the div stays open, which is why
      // this is not a popUntil().
      removeAt(*indexOf(form));
      return;
    }
    case GUMBO_TAG_P:
      // Without one in scope an empty p is made and closed at once.
      if (!inScope(GUMBO_TAG_P, Scope::kButton)) return;
      generateImpliedEndTags(GUMBO_TAG_P);
      popUntil(GUMBO_TAG_P);
      return;
    case GUMBO_TAG_LI:
      if (!inScope(GUMBO_TAG_LI, Scope::kListItem)) return;
      generateImpliedEndTags(GUMBO_TAG_LI);
      popUntil(GUMBO_TAG_LI);
      return;
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
      if (!inScope(tag, Scope::kDefault)) return;
      generateImpliedEndTags(tag);
      popUntil(tag);
      return;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
      if (!inScope(tag, Scope::kTable)) return;
      generateImpliedEndTags(tag);
      popUntil(tag);
      clearToLastMarker();
      return;
    case GUMBO_TAG_BR:
      // An end tag for br acts as a line break, so it reopens formatting as the start tag does,
      // but without a limit to keep.
      reconstruct(std::nullopt);
      return;
    default:
      return anyOtherEnd(token);
  }
}

// Pops until one of `tags` is the current node and leaves that one open. The callers list template
// and html too, so the clearing does not run out of a template.
void Limiter::clearTo(std::initializer_list<GumboTag> tags) {
  while (stack_.size() > 1 &&
         !(top().ns == Ns::kHtml && std::find(tags.begin(), tags.end(), top().tag) != tags.end())) {
    pop();
  }
}

// False means that no table is in scope, and the caller then ignores the tag.
bool Limiter::closeTable() {
  if (!inScope(GUMBO_TAG_TABLE, Scope::kTable)) return false;
  popUntil(GUMBO_TAG_TABLE);
  resetMode();
  return true;
}

void Limiter::tableStart(Token& token) {
  const GumboTag tag = token.tag;
  switch (tag) {
    case GUMBO_TAG_CAPTION:
      clearTo({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      // Asked before the marker is added: addMarker() moves version_, after which insert() could
      // no longer refuse the caption.
      if (!mayOpen(1)) return;
      addMarker();
      if (insert(token)) setMode(Mode::kCaption);
      return;
    case GUMBO_TAG_COLGROUP:
      clearTo({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      if (insert(token)) setMode(Mode::kColumnGroup);
      return;
    case GUMBO_TAG_COL:
      clearTo({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      // A col directly in a table implies a colgroup around it. If that does not fit, the col tag
      // is left out; otherwise columnGroupStart() has nothing more to open.
      if (!insertElement(GUMBO_TAG_COLGROUP, GUMBO_TAG_COLGROUP, Ns::kHtml, false)) return;
      setMode(Mode::kColumnGroup);
      return columnGroupStart(token);
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
      clearTo({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      if (insert(token)) setMode(Mode::kTableBody);
      return;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
      clearTo({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      // The implied tbody (and tr) open with the tag itself: all of them fit or none does.
      if (!mayOpen(tag == GUMBO_TAG_TR ? 2 : 3)) return;
      // Opening the tbody moves version_, so the checks in tableBodyStart() and rowStart() pass
      // from here on. That is why all three were counted at once: at depth 398 with a limit of
      // 400, a td would need 401.
      if (!insertElement(GUMBO_TAG_TBODY, GUMBO_TAG_TBODY, Ns::kHtml, false)) return;
      setMode(Mode::kTableBody);
      return tableBodyStart(token);
    case GUMBO_TAG_TABLE:
      // A table directly inside a table closes the outer one first. Its removal may uncover any
      // mode, or foreign content, so the tag starts again from dispatchStart().
      if (closeTable()) dispatchStart(token);
      return;
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_TEMPLATE:
      return bodyStart(token);
    case GUMBO_TAG_INPUT:
      // A hidden input stays inside the table and reopens no formatting; a visible one is moved
      // out of it.
      if (token.hiddenInput) return;
      return bodyStart(token);
    case GUMBO_TAG_FORM:
      // Made and closed at once, but it becomes the form element pointer.
      if (form_ != 0 || counts_[GUMBO_TAG_TEMPLATE] > 0) return;
      // Takes an id that no stack entry will ever have. A later "</form>" then clears the pointer
      // and finds no element to close.
      form_ = nextId_++;
      ++version_;
      return;
    default:
      return bodyStart(token);  // fostered out of the table
  }
}

void Limiter::tableEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TABLE:
      closeTable();
      return;
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      return;
    case GUMBO_TAG_TEMPLATE:
      return endTemplate();
    default:
      return bodyEnd(token);
  }
}

void Limiter::captionStart(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      // A table part ends the caption and is then handled as if directly in the table. With no
      // caption in scope it is ignored.
      if (!inScope(GUMBO_TAG_CAPTION, Scope::kTable)) return;
      popUntil(GUMBO_TAG_CAPTION);
      clearToLastMarker();
      setMode(Mode::kTable);
      return tableStart(token);
    default:
      return bodyStart(token);
  }
}

void Limiter::captionEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TABLE:
      if (!inScope(GUMBO_TAG_CAPTION, Scope::kTable)) return;
      generateImpliedEndTags();
      popUntil(GUMBO_TAG_CAPTION);
      clearToLastMarker();
      setMode(Mode::kTable);
      // The caption is closed first, then the same end tag closes the table.
      if (token.tag == GUMBO_TAG_TABLE) tableEnd(token);
      return;
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      return;
    default:
      return bodyEnd(token);
  }
}

void Limiter::columnGroupStart(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_COL:
      return;
    case GUMBO_TAG_TEMPLATE:
      return bodyStart(token);
    default:
      // Any other tag implies the end of the colgroup. In a template that chose this mode there is
      // none to close, and the tag is ignored.
      if (!topIs(GUMBO_TAG_COLGROUP)) return;
      pop();
      setMode(Mode::kTable);
      return tableStart(token);
  }
}

void Limiter::columnGroupEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_COLGROUP:
      if (!topIs(GUMBO_TAG_COLGROUP)) return;
      pop();
      setMode(Mode::kTable);
      return;
    case GUMBO_TAG_COL:
      return;
    case GUMBO_TAG_TEMPLATE:
      return endTemplate();
    default:
      if (!topIs(GUMBO_TAG_COLGROUP)) return;
      pop();
      setMode(Mode::kTable);
      return tableEnd(token);
  }
}

void Limiter::tableBodyStart(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TR:
      clearTo(
          {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      if (insert(token)) setMode(Mode::kRow);
      return;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      clearTo(
          {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      // Asks for the implied tr and the cell together, as the push of the tr would already rule
      // out leaving the tag out.
      if (!mayOpen(2)) return;
      if (!insertElement(GUMBO_TAG_TR, GUMBO_TAG_TR, Ns::kHtml, false)) return;
      setMode(Mode::kRow);
      return rowStart(token);
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
      // A new section or column part ends the open section and is then read by the table's own
      // rules.
      if (!tableSectionInScope()) return;
      closeTableSection();
      return tableStart(token);
    default:
      return tableStart(token);
  }
}

void Limiter::tableBodyEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
      if (!inScope(token.tag, Scope::kTable)) return;
      closeTableSection();
      return;
    case GUMBO_TAG_TABLE:
      if (!tableSectionInScope()) return;
      closeTableSection();
      return tableEnd(token);
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return;
    default:
      return tableEnd(token);
  }
}

void Limiter::rowStart(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TD:
      // The cell goes directly into the row, so whatever is still open above the row closes first.
      clearTo({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
      if (!insert(token)) return;
      setMode(Mode::kCell);
      addMarker();
      return;
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      if (!inScope(GUMBO_TAG_TR, Scope::kTable)) return;
      closeRow();
      return tableBodyStart(token);
    default:
      return tableStart(token);
  }
}

void Limiter::rowEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TR:
      if (!inScope(GUMBO_TAG_TR, Scope::kTable)) return;
      closeRow();
      return;
    case GUMBO_TAG_TABLE:
      // "</table>" closes one layer per mode: the row here, the section in tableBodyEnd() and the
      // table in tableEnd().
      if (!inScope(GUMBO_TAG_TR, Scope::kTable)) return;
      closeRow();
      return tableBodyEnd(token);
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
      // Both must be open: with no such section the end tag is ignored and the row stays open.
      if (!inScope(token.tag, Scope::kTable) || !inScope(GUMBO_TAG_TR, Scope::kTable)) return;
      closeRow();
      return tableBodyEnd(token);
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return;
    default:
      return tableEnd(token);
  }
}

bool Limiter::tableSectionInScope() const {
  return inScope(GUMBO_TAG_TBODY, Scope::kTable) || inScope(GUMBO_TAG_THEAD, Scope::kTable) ||
         inScope(GUMBO_TAG_TFOOT, Scope::kTable);
}

// Check that a section is in table scope before calling. clearTo() also stops at a template or
// html, and the pop() would then take that one.
void Limiter::closeTableSection() {
  clearTo({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
  pop();
  setMode(Mode::kTable);
}

// As with closeTableSection(), a tr must be in table scope, or the wrong element is popped.
void Limiter::closeRow() {
  clearTo({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML});
  pop();
  setMode(Mode::kTableBody);
}

// `tag` must be the td or th that is in scope, because popUntil() looks for that tag alone. The
// marker put down by rowStart() goes with the cell.
void Limiter::closeCell(GumboTag tag) {
  generateImpliedEndTags();
  popUntil(tag);
  clearToLastMarker();
  setMode(Mode::kRow);
}

void Limiter::cellStart(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      // A new cell, row or section implies the end of the open cell, whichever kind it is.
      // rowStart() then decides how much more has to close.
      if (inScope(GUMBO_TAG_TD, Scope::kTable)) {
        closeCell(GUMBO_TAG_TD);
      } else if (inScope(GUMBO_TAG_TH, Scope::kTable)) {
        closeCell(GUMBO_TAG_TH);
      } else {
        return;
      }
      return rowStart(token);
    default:
      return bodyStart(token);
  }
}

void Limiter::cellEnd(Token& token) {
  switch (token.tag) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      if (inScope(token.tag, Scope::kTable)) closeCell(token.tag);
      return;
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_HTML:
      return;
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
      if (!inScope(token.tag, Scope::kTable)) return;
      // The element the end tag names is open outside the cell, so the cell closes first and the
      // row rules carry on from there.
      closeCell(inScope(GUMBO_TAG_TD, Scope::kTable) ? GUMBO_TAG_TD : GUMBO_TAG_TH);
      return rowEnd(token);
    default:
      return bodyEnd(token);
  }
}

void Limiter::closeSelect() {
  popUntil(GUMBO_TAG_SELECT);
  resetMode();
}

// Inside a select very few tags have an effect; the rest are ignored by gumbo too, so they can
// stay in the markup without being tracked.
void Limiter::selectStart(Token& token) {
  const GumboTag tag = token.tag;
  if (mode_ == Mode::kSelectInTable &&
      (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE || isTableSection(tag) ||
       tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
    closeSelect();
    return dispatchStart(token);
  }
  switch (tag) {
    case GUMBO_TAG_OPTION:
      if (topIs(GUMBO_TAG_OPTION)) pop();
      insert(token);
      return;
    case GUMBO_TAG_OPTGROUP:
      if (topIs(GUMBO_TAG_OPTION)) pop();
      if (topIs(GUMBO_TAG_OPTGROUP)) pop();
      insert(token);
      return;
    // A select tag inside a select acts as its end tag and opens nothing.
    case GUMBO_TAG_SELECT:
      if (inScope(GUMBO_TAG_SELECT, Scope::kSelect)) closeSelect();
      return;
    // These controls end the select and are then handled as if they had followed it.
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_TEXTAREA:
      if (!inScope(GUMBO_TAG_SELECT, Scope::kSelect)) return;
      closeSelect();
      return dispatchStart(token);
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_TEMPLATE:
      return bodyStart(token);
    default:
      return;
  }
}

void Limiter::selectEnd(Token& token) {
  const GumboTag tag = token.tag;
  if (mode_ == Mode::kSelectInTable &&
      (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE || isTableSection(tag) ||
       tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
    // Only an end tag for something really open outside ends the select; a stray one is ignored.
    if (!inScope(tag, Scope::kTable)) return;
    closeSelect();
    return dispatchEnd(token);
  }
  switch (tag) {
    case GUMBO_TAG_OPTGROUP:
      // An optgroup's end tag also closes an option directly inside it. The size test keeps the
      // element below from being the html at the bottom.
      if (topIs(GUMBO_TAG_OPTION) && stack_.size() > 2 &&
          stack_[stack_.size() - 2].ns == Ns::kHtml &&
          stack_[stack_.size() - 2].tag == GUMBO_TAG_OPTGROUP) {
        pop();
      }
      if (topIs(GUMBO_TAG_OPTGROUP)) pop();
      return;
    case GUMBO_TAG_OPTION:
      if (topIs(GUMBO_TAG_OPTION)) pop();
      return;
    case GUMBO_TAG_SELECT:
      if (inScope(GUMBO_TAG_SELECT, Scope::kSelect)) closeSelect();
      return;
    case GUMBO_TAG_TEMPLATE:
      return endTemplate();
    default:
      return;
  }
}

// The first tag that is not metadata decides how the template's content is read, and the tag is
// then handled in that mode. For "<template><td>" the mode becomes kRow, and rowStart() opens the
// cell directly in the template.
void Limiter::templateStart(Token& token) {
  Mode mode;
  switch (token.tag) {
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
      return bodyStart(token);
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
      mode = Mode::kTable;
      break;
    case GUMBO_TAG_COL:
      mode = Mode::kColumnGroup;
      break;
    case GUMBO_TAG_TR:
      mode = Mode::kTableBody;
      break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      mode = Mode::kRow;
      break;
    default:
      mode = Mode::kBody;
      break;
  }
  // Replaces the kTemplate entry from startTemplate(), so that resetMode() later comes back to the
  // chosen mode.
  if (!templateModes_.empty()) templateModes_.back() = mode;
  setMode(mode);
  return htmlStart(token);
}

// The tags gumbo resets the insertion mode by, whatever their namespace.
bool setsInsertionMode(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_HTML:
      return true;
    default:
      return false;
  }
}

void Limiter::foreignStart(const Token& token) {
  if (setsInsertionMode(token.tag)) {
    // No SVG or MathML element has such a name, but gumbo, resetting its insertion mode,
    // takes one for the HTML element (a table, a select, the document's body) and then
    // fails an assertion that aborts the process: it is left out.
    dropped_ = true;
    return;
  }
  if (token.selfClosing) return;
  // A foreign element takes the namespace of its parent. The encoding flag has meaning only for
  // annotation-xml, where isHtmlIntegration() reads it.
  insertElement(token.tag, token.name, top().ns, token.htmlEncoding);
}

// Compares by name, since foreign elements gumbo has no tag for would otherwise all look the same.
// The walk covers only the foreign elements above the nearest HTML one; past that, the end tag is
// an ordinary HTML one.
void Limiter::foreignEnd(Token& token) {
  for (std::size_t i = stack_.size() - 1; i > 0;) {
    if (stack_[i].name == token.name) {
      popThrough(i);
      return;
    }
    --i;
    if (stack_[i].ns == Ns::kHtml) break;
  }
  htmlEnd(token);
}

}  // namespace

std::optional<std::string> limitNesting(std::string_view markup, std::size_t maxDepth,
                                        ScriptText scripts) {
  // Each element needs a start tag, or a formatting element's or a table part's start tag
  // made it: far fewer tags than the limit cannot nest that deep, and most pieces of a page
  // are that small.
  // Markup with SVG or MathML is always followed, for the foreign content gumbo cannot take.
  std::size_t tags = 0;
  bool foreign = false;
  for (std::size_t at = markup.find('<'); at != std::string_view::npos && !foreign;
       at = markup.find('<', at + 1)) {
    // Only start tags count. End tags, comments and a '<' in text open nothing.
    if (at + 1 >= markup.size() || !isAsciiAlpha(markup[at + 1])) continue;
    ++tags;
    const std::string_view name = markup.substr(at + 1, 4);
    // A prefix is enough: a longer name that merely begins this way costs a needless pass but
    // misses nothing.
    foreign = equalsIgnoringCase(name.substr(0, 3), "svg") || equalsIgnoringCase(name, "math");
  }
  // The factor 4 leaves room for the elements a tag can imply, such as the tbody and tr of a td.
  // With a limit of 400, up to 100 start tags return at once and the 101st brings on the full
  // pass.
  if (tags * 4 <= maxDepth && !foreign) return std::nullopt;
  return Limiter(markup, maxDepth, scripts).run();
}

}  // namespace base
