/*
 * Pins the parser's exact results on small hand-written inputs, from format detection and tag
 * stripping through the splitters to the finished atoms. Most checks reduce a result to its titles
 * and compare the whole list, so a missing, extra or misplaced entry shows at once; parents,
 * depths and raw content are checked where they matter. One test compares the HTML splitter with a
 * plain pattern search over generated markup. The atom tests share a fixture that replaces the
 * global clock, which must be put back after each test.
 */
#include "model/syntactic_parser.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/regex.h"
#include "base/utf8.h"

using namespace std::string_literals;

namespace model {
namespace {

// Stands for "no parent", both when building expected sections and when comparing optional fields.
constexpr auto kNone = std::nullopt;

// Keeps the order of the sections, so one comparison of the result checks count, order and titles
// together.
std::vector<std::string> titles(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const Section& section : sections) out.push_back(section.title);
  return out;
}

// The same reduction for atoms, so that tests can compare either kind of result in the same way.
std::vector<std::string> titles(const std::vector<Atom>& atoms) {
  std::vector<std::string> out;
  for (const Atom& atom : atoms) out.push_back(atom.title);
  return out;
}

TEST(DetectFormatTest, FirstKindThatHoldsWins) {
  // The second case holds both a heading tag and a speaker label and must be HTML, which fixes the
  // order of the checks. "<pre>" and "<hr>" begin like p and h1 but are other tags, and four
  // number signs are one too many for Markdown.
  const std::vector<std::pair<std::string, FormatKind>> cases = {
      {"<P class=x>hi", FormatKind::kHtml},
      {"<h2>T</h2>\nUser: hi", FormatKind::kHtml},
      {"<article\n>", FormatKind::kHtml},
      {"<h1\u00a0id=x>", FormatKind::kHtml},  // a no-break space is white space
      {"<pre>code</pre>", FormatKind::kText},
      {"<hr>", FormatKind::kText},
      {"assistant: hello", FormatKind::kChat},
      {"intro\nAI   : hi", FormatKind::kChat},
      {"Users: hi", FormatKind::kText},
      {"# Title", FormatKind::kMarkdown},
      {"x\n### Third", FormatKind::kMarkdown},
      {"#### deep", FormatKind::kText},
      {"#\u00a0Title", FormatKind::kMarkdown},
      {"#hashtag", FormatKind::kText},
      {"", FormatKind::kText},
  };
  for (const auto& [text, kind] : cases) {
    // Compared by name so that a failure prints a readable word. As both sides go through
    // formatKindName, a wrong name would pass here, which is why the names are spelled out below.
    EXPECT_EQ(formatKindName(detectFormat(text)), formatKindName(kind)) << text;
  }
  EXPECT_EQ(formatKindName(FormatKind::kHtml), "html");
  EXPECT_EQ(formatKindName(FormatKind::kChat), "chat");
  EXPECT_EQ(formatKindName(FormatKind::kMarkdown), "markdown");
  EXPECT_EQ(formatKindName(FormatKind::kText), "text");
}

TEST(StripTagsTest, TagsBlanksEntitiesInOrderWhiteSpaceCollapsed) {
  // Decoding &amp; first turns "&amp;lt;" into "&lt;" and then into "<", while "&amp;amp;" is
  // decoded once and stops at "&amp;". &nbsp; is not among the decoded entities and stays as
  // written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a<b>b</b>&amp;lt;c", "a b <c"},
      {"  <p>one\n\n two</p>  ", "one two"},
      {"&lt;b&gt; &quot;q&quot; &apos;s&apos; &nbsp;", "<b> \"q\" 's' &nbsp;"},
      {"&amp;amp;", "&amp;"},
      {"a < b", "a < b"},               // a '<' with no '>' after it is text
      {"x<y<z>w", "x w"},               // up to the first '>'
      {"a\u00a0\u2003b\u00a0", "a b"},  // the script engine's white space
      {"<img src=x>", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(stripTags(input), expected) << input;
}

TEST(SplitHtmlSectionsTest, ParentsFollowHeadingLevels) {
  const auto sections = splitHtmlSections(
      "<h1>A</h1>a<h2>B</h2>b<h3>C</h3>c<h2>D</h2>d<h4>E</h4>e<h3>F</h3><H1 class=x>G</h1>");
  EXPECT_EQ(titles(sections), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G"}));
  // A parent is the nearest earlier heading still open at a higher rank. F is an h3 after the h4
  // E, so it passes over E and hangs on D at index 3; G is an h1 and has none.
  const std::vector<std::optional<std::size_t>> parents = {kNone, 0, 1, 0, 3, 3, kNone};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].parent_index, parents[i]) << sections[i].title;
  }
  // A section's raw content includes its own heading tag and stops where the next heading begins,
  // whatever that heading's level.
  EXPECT_EQ(sections[1].raw_content, "<h2>B</h2>b");
}

TEST(SplitHtmlSectionsTest, IntroductionUnclosedHeadingAndTextlessPieces) {
  const auto sections = splitHtmlSections(
      "  <p>lead</p>\n<h2><img src=a></h2>\n<h2>Never closed\n<h2>Empty &amp; <b></b></h2>x");
  // Four pieces are cut but three remain. Stopping here on a wrong count keeps the indexing below
  // in range.
  ASSERT_EQ(sections.size(), 3U) << ::testing::PrintToString(titles(sections));
  EXPECT_EQ(sections[0], (Section{"Introduction", "<p>lead</p>", kNone}));
  // The image-only heading has no text and is skipped; an unclosed heading is an
  // introduction that never enters the level map.
  EXPECT_EQ(sections[1], (Section{"Introduction", "<h2>Never closed", kNone}));
  // The entity is decoded and the empty b element becomes blanks, which trimming then removes.
  EXPECT_EQ(sections[2].title, "Empty &");
  EXPECT_EQ(sections[2].parent_index, kNone);
}

TEST(SplitHtmlSectionsTest, HeadingTitleMayBeEmptyWhenThePieceHasText) {
  // Whether a piece is kept depends on the text of the whole piece, here "body", while the title
  // comes from the heading element alone.
  const auto sections = splitHtmlSections("<h3></h3>body");
  ASSERT_EQ(sections.size(), 1U);
  EXPECT_EQ(sections[0].title, "");
}

TEST(SplitHtmlSectionsTest, DeepBlocksFollowTheirSectionAndNeverParentHeadings) {
  // "yes" and "abc" have 3 characters and are dropped, while "tiny" has 4 and stays. "intro text"
  // stands straight inside a div and so makes no block.
  const auto sections = splitHtmlSections(
      "<div>intro text<p>First para</p></div>"
      "<h2>List</h2><ul><li>yes</li><li>milk and eggs<ul><li>nested</li></ul></li></ul>"
      "<blockquote>  quoted  </blockquote><pre> code\n  kept </pre>"
      "<h3>Sub</h3><p>tiny</p><p>abc</p>",
      true);
  ASSERT_EQ(sections.size(), 8U) << ::testing::PrintToString(titles(sections));
  EXPECT_EQ(sections[0].title, "Introduction");
  EXPECT_EQ(sections[1], (Section{"First para", "First para", 0}));
  EXPECT_EQ(sections[2].title, "List");
  // A nested item is part of the outer item's text, joined without a blank, and gets no block of
  // its own.
  EXPECT_EQ(sections[3], (Section{"milk and eggsnested", "milk and eggsnested", 2}));
  EXPECT_EQ(sections[4].title, "quoted");
  // White space inside a preformatted block is kept, line break included; just its ends are
  // trimmed.
  EXPECT_EQ(sections[5].title, "code\n  kept");
  EXPECT_EQ(sections[6].title, "Sub");
  EXPECT_EQ(sections[6].parent_index, 2U);  // the heading, not a block
  EXPECT_EQ(sections[7], (Section{"tiny", "tiny", 6}));
}

// Only the first "<hN" of a piece is tried as the start of its heading element; a search
// with the full pattern from every position must find the same heading.
TEST(SplitHtmlSectionsTest, FirstHeadingCandidateAgreesWithAFullSearch) {
  // The lookahead consumes nothing, so each piece keeps the heading tag it starts with.
  const base::Regex cut("(?=<h[1-6][\\s>])", {.caseless = true});
  // Looser than the cut: nothing is required after the digit, so "<h3x" followed later by a '>'
  // opens a heading although no cut is made there. A closing tag of any level from 1 to 6 ends it.
  // The tokens below are chosen to produce such mixtures.
  const base::Regex element("<h([1-6])[^>]*>([\\s\\S]*?)<\\/h[1-6]>", {.caseless = true});
  const std::vector<std::string> tokens = {"<h1", "<H2", "<h3x", ">", "</h1>", "</H3>", "</h",
                                           "x",   " ",   "<b>",  "<", "\n",    "<h7>"};
  std::uint32_t seed = 1;
  for (int round = 0; round < 3000; ++round) {
    std::string html;
    for (int n = 0; n < 12; ++n) {
      // The 32-bit product wraps and the seed is fixed, so the 3000 inputs are the same on each
      // run. The token is picked from the upper bits because the low bits of such a generator
      // repeat quickly.
      seed = seed * 1664525 + 1013904223;
      html += tokens[(seed >> 16) % tokens.size()];
    }
    std::vector<std::string> expected;
    // The pieces are views into html, which must stay alive and unchanged while they are used.
    for (std::string_view piece : cut.split(html)) {
      // Mirrors the splitter's rule of skipping pieces without text, so that the two lists line
      // up.
      if (base::trimJs(piece).empty() || stripTags(piece).empty()) continue;
      auto match = element.search(piece);
      expected.push_back(match ? stripTags(match->group(piece, 2)) : "Introduction");
    }
    EXPECT_EQ(titles(splitHtmlSections(html)), expected) << html;
  }
}

TEST(CollectDeepBlocksTest, RepairsMarkupAndDropsTheHeading) {
  // The heading is taken off before blocks are collected, and the blanks left over make none.
  EXPECT_EQ(titles(collectDeepBlocks("<h2>Only a heading</h2>  ", 0)), std::vector<std::string>{});
  // The markup is repaired as a browser would do it: a new p or a div ends the open paragraph, and
  // a new li ends the item before it. "in div" is not inside a block element and is left out.
  const auto blocks = collectDeepBlocks(
      "<h2>T</h2><p>one para<p>two para<div>in div</div><ol><li>item one<li>item two</ol>", 4);
  EXPECT_EQ(titles(blocks),
            (std::vector<std::string>{"one para", "two para", "item one", "item two"}));
  // The index passed in is copied to each block as it stands; the caller must make it name the
  // right section.
  for (const Section& block : blocks) EXPECT_EQ(block.parent_index, 4U);
}

TEST(SplitChatTurnsTest, TurnsBySpeakerLabel) {
  // The last label has nothing after it and gives no turn.
  const auto turns = splitChatTurns("User: hi\nAssistant: hello\nUser:");
  EXPECT_EQ(turns, (std::vector<Section>{{"User: hi", "User: hi", kNone},
                                         {"Assistant: hello", "Assistant: hello", kNone}}));

  // Any ASCII word before a colon starts a turn here, not just the speaker names that detectFormat
  // looks for. Blanks around the colon are made uniform, while a line break and indent inside the
  // text stay.
  EXPECT_EQ(titles(splitChatTurns("Note: see below\nhuman :  long\n  text \nAI: ok")),
            (std::vector<std::string>{"Note: see below", "human: long\n  text", "AI: ok"}));
  // Text before the first label that is not "word:" is dropped, and so is a label whose
  // speaker is not an ASCII word.
  EXPECT_EQ(titles(splitChatTurns("Caf\u00e9: x\nUser: y")), (std::vector<std::string>{"User: y"}));
  EXPECT_TRUE(splitChatTurns("").empty());
}

TEST(SplitMarkdownSectionsTest, CutsAtLevelOneAndTwoHeadingsOnly) {
  // The ### line is no cut and stays in the raw content of A, where splitAtomMarkdown can find it
  // later.
  const auto sections = splitMarkdownSections("intro\n## A\ntext\n### A1\nmore\n# B");
  EXPECT_EQ(sections, (std::vector<Section>{{"Intro", "intro", kNone},
                                            {"A", "## A\ntext\n### A1\nmore", kNone},
                                            {"B", "# B", kNone}}));
  EXPECT_EQ(splitMarkdownSections("no headings\nat all"),
            (std::vector<Section>{{"Intro", "no headings\nat all", kNone}}));
  // A piece that is blank after trimming gives no section, so blank input yields an empty list and
  // not an empty "Intro".
  EXPECT_TRUE(splitMarkdownSections(" \n\n ").empty());
  // Code fences are not recognised.
  EXPECT_EQ(titles(splitMarkdownSections("## Setup\n```\n# install\n```")),
            (std::vector<std::string>{"Setup", "install"}));
  // Carriage returns stay out of titles.
  EXPECT_EQ(titles(splitMarkdownSections("## A\r\nx\r\n## B\r\n")),
            (std::vector<std::string>{"A", "B"}));
}

// The title is looked for in the piece as cut, not in the piece trimmed: a heading that
// only trimming would bring to the start of a line does not count, and a heading of blanks
// gives an empty title.
TEST(SplitMarkdownSectionsTest, TitleComesFromThePieceAsCut) {
  EXPECT_EQ(splitMarkdownSections(" # A\nx"), (std::vector<Section>{{"Intro", "# A\nx", kNone}}));
  // The blank heading still makes a section of its own: its title is empty and its raw content is
  // trimmed to "##".
  EXPECT_EQ(splitMarkdownSections("## A\n##  \n## B"),
            (std::vector<Section>{{"A", "## A", kNone}, {"", "##", kNone}, {"B", "## B", kNone}}));
}

TEST(DeriveRootTitleTest, FirstRuleThatYieldsATitleWins) {
  // A ## heading counts as much as a # heading, so the first in the text wins even with a # after
  // it. An h1 must be closed to count; otherwise the choice falls to the lines, whose angle
  // brackets are dropped. Eight accented letters are 8 UTF-16 units, and a line needs more than 8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text\n## Heading  \n# Later", "Heading"},
      {"```\n# install\n```", "install"},
      {"x <H1 id=t>The <b>Page</b></h1> <h1>Second</h1>", "The Page"},
      {"<h1>unclosed <h1>also unclosed", "h1unclosed h1also unclosed"},  // falls to the lines
      {"Sure, here you go\nThe French Revolution began in 1789",
       "The French Revolution began in 1789"},
      {"Okra is a vegetable\n**Bold line here**", "Bold line here"},
      {"short\nlines\nonly", "q"},
      {"Here's the plan:\nQUESTO \u00c8 il piano\nIl piano di oggi", "Il piano di oggi"},
      {"# \t\nNext line title", "Next line title"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "q"},  // 8 characters, not 16 bytes
      {"", "q"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(deriveRootTitle(text, "q"), expected) << text;
  }
}

TEST(DeriveRootTitleTest, BlankHeadingGivesWayToTheNextRule) {
  EXPECT_EQ(deriveRootTitle("##  \t", "q"), "q");
  // An h1 that holds just an image strips to nothing, so it yields no title, and the line it
  // stands on is not taken either.
  EXPECT_EQ(deriveRootTitle("<h1><img></h1>\nA proper first line", "q"), "A proper first line");
}

// Gives the atom tests a clock that moves by one at each reading, so timestamps can be predicted
// and compared.
class AtomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The increment comes before the return, so the first reading in a test is 1001.
    base::setClockForTesting([this] { return ++now_; });
  }
  // The installed function captures this fixture, so it must be taken out before the fixture is
  // destroyed, or a later reading would use a dead object.
  void TearDown() override { base::setClockForTesting({}); }

  // Accepts a lower-case random UUID: the version digit is 4 and the variant digit one of 8, 9, a
  // or b. regex_match must cover the whole string, so extra characters fail.
  static bool isUuid(const std::string& id) {
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
  }

  // makeRootAtom gives depth 0, so the wanted depth is set afterwards. Its title "Parent" is what
  // a child repeating the atom must show.
  Atom parent(std::string raw, int depth = 1) {
    Atom atom = makeRootAtom("Parent", std::move(raw), "s", "");
    atom.depth = depth;
    return atom;
  }

  std::int64_t now_ = 1000;
};

TEST_F(AtomTest, RootAtom) {
  const Atom root = makeRootAtom("T", "raw", "s1", "b");
  EXPECT_TRUE(isUuid(root.id));
  EXPECT_EQ(root.title, "T");
  EXPECT_EQ(root.body, "b");
  EXPECT_EQ(root.raw_content, "raw");
  EXPECT_EQ(root.session_id, "s1");
  EXPECT_EQ(root.parent_id, kNone);
  EXPECT_EQ(root.depth, 0);
  // Equal to the first reading of the test clock, so nothing read it before this atom was made.
  EXPECT_EQ(root.timestamp, 1001);
  EXPECT_FALSE(root.children_parsed || root.noise || root.unstructured);
}

TEST_F(AtomTest, SectionsToAtomsResolvesParentsAndDepths) {
  // "Bad" names index 9, past the end, and "Self" names its own index 6; neither is an earlier
  // section.
  const std::vector<Section> sections = {{"A", "a", kNone}, {"B", "b", 0},     {"C", "c", 1},
                                         {"D", "d", 0},     {"E", "e", kNone}, {"Bad", "x", 9},
                                         {"Self", "y", 6}};
  const auto atoms = sectionsToAtoms(sections, "s", "anchor", 2);
  ASSERT_EQ(atoms.size(), sections.size());
  // The base depth is 2, so B under A is 3 and C under B is 4. The two bad indices fall back to
  // the base depth.
  const std::vector<int> depths = {2, 3, 4, 3, 2, 2, 2};
  // Set for atoms that got a child in this call: A has B and D, and B has C.
  const std::vector<bool> parsed = {true, true, false, false, false, false, false};
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_TRUE(isUuid(atoms[i].id));
    EXPECT_EQ(atoms[i].depth, depths[i]) << i;
    EXPECT_EQ(atoms[i].children_parsed, parsed[i]) << i;
    EXPECT_EQ(atoms[i].raw_content, sections[i].raw_content);
    EXPECT_EQ(atoms[i].body, "");
    EXPECT_EQ(atoms[i].session_id, "s");
  }
  EXPECT_EQ(atoms[0].parent_id, "anchor");
  EXPECT_EQ(atoms[1].parent_id, atoms[0].id);
  EXPECT_EQ(atoms[2].parent_id, atoms[1].id);
  EXPECT_EQ(atoms[3].parent_id, atoms[0].id);
  // An index that names no earlier section hangs the section on the anchor.
  EXPECT_EQ(atoms[5].parent_id, "anchor");
  EXPECT_EQ(atoms[6].parent_id, "anchor");
  // The clock is read again along the way, so a later atom carries a later time.
  EXPECT_LT(atoms[0].timestamp, atoms[6].timestamp);
  EXPECT_EQ(sectionsToAtoms({{"x", "y", kNone}}, "s", "a")[0].depth, 1);
}

TEST_F(AtomTest, SplitAtomMarkdownTakesTheNextHeadingLevel) {
  // The atom opens at level 2, so the cut is made at ###. "intro" before the first sub-heading
  // becomes no child, and the #### line stays inside x for a later split.
  const Atom atom = parent("## A\nintro\n### x\nabout x\n#### x1\n### y\nabout y", 2);
  const auto children = splitAtomMarkdown(atom, "s2");
  EXPECT_EQ(titles(children), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(children[0].raw_content, "### x\nabout x\n#### x1");
  EXPECT_EQ(children[0].parent_id, atom.id);
  EXPECT_EQ(children[0].depth, 3);
  // The session comes from the argument, not from the atom, which was made with "s".
  EXPECT_EQ(children[0].session_id, "s2");

  // A level with no headings is passed over for the next one.
  EXPECT_EQ(titles(splitAtomMarkdown(parent("## A\n#### deep one\n#### deep two"), "s")),
            (std::vector<std::string>{"deep one", "deep two"}));
  // Text that does not start with a heading is level 1, so ## lines split it.
  EXPECT_EQ(titles(splitAtomMarkdown(parent("lead\n## P\n## Q"), "s")),
            (std::vector<std::string>{"P", "Q"}));
  // With neither sub-headings nor bullets the list is empty; the fallback to a single child
  // belongs to splitAtomSyntactic.
  EXPECT_TRUE(splitAtomMarkdown(parent("## A\njust prose\nmore prose"), "s").empty());
  // A heading indented on its line is not a line that begins with it.
  EXPECT_TRUE(splitAtomMarkdown(parent("  ## A\ntext"), "s").empty());
  // The indented ### line is ignored as a heading, so the bullet below it is used.
  EXPECT_EQ(titles(splitAtomMarkdown(parent("  ### A\n- item"), "s")),
            std::vector<std::string>{"item"});

  const std::string longTitle(70, 'h');
  EXPECT_EQ(splitAtomMarkdown(parent("# T\n## " + longTitle), "s")[0].title,
            longTitle.substr(0, 60));
}

TEST_F(AtomTest, SplitAtomMarkdownBulletsAndLabels) {
  const auto children = splitAtomMarkdown(
      parent("Recipe\n- **Flour**: 500 g\n  * **Sugar**\n+ **Salt:** a pinch\n\t- plain item\n"
             "-no space\n---"),
      "s");
  ASSERT_EQ(children.size(), 4U) << ::testing::PrintToString(titles(children));
  EXPECT_EQ(children[0].title, "Flour");
  // With a bold label and a colon after it, the label becomes the title and the raw content is
  // what follows the colon.
  EXPECT_EQ(children[0].raw_content, "500 g");
  EXPECT_EQ(children[1].title, "Sugar");
  // A label with no text after it keeps the whole item as raw content, so the child is not left
  // empty.
  EXPECT_EQ(children[1].raw_content, "**Sugar**");
  // The colon stands inside the bold marks, which is not the label form, so the whole item serves
  // as the title.
  EXPECT_EQ(children[2].title, "**Salt:** a pinch");
  EXPECT_EQ(children[3].title, "plain item");
  for (const Atom& child : children) EXPECT_FALSE(child.children_parsed);

  // Sixty UTF-16 units, never half a character: an emoji is two.
  const std::string emoji = "\U0001F600";
  // 59 letters and an emoji of two units make 61. A cut at 60 would fall inside the emoji, so it
  // is dropped whole and 59 units remain.
  std::string item(59, 'e');
  item += emoji;
  EXPECT_EQ(splitAtomMarkdown(parent("- " + item), "s")[0].title, std::string(59, 'e'));
}

TEST_F(AtomTest, SplitAtomSyntacticByDetectedKind) {
  const Atom html = parent("<h2>Top</h2><p>Para one</p><h3>Sub</h3><ul><li>Item one</li></ul>", 1);
  const auto children = splitAtomSyntactic(html, "s");
  // Headings and their blocks come back in one flat list in page order; the tree is in the parent
  // ids.
  EXPECT_EQ(titles(children), (std::vector<std::string>{"Top", "Para one", "Sub", "Item one"}));
  EXPECT_EQ(children[0].parent_id, html.id);
  EXPECT_EQ(children[0].depth, 2);
  EXPECT_EQ(children[1].parent_id, children[0].id);
  EXPECT_EQ(children[2].parent_id, children[0].id);
  // The atom is at depth 1, Top at 2, Sub at 3 and the item under Sub at 4.
  EXPECT_EQ(children[3].depth, 4);

  // Both # headings become children here, whereas splitAtomMarkdown would look below the level of
  // the first one.
  EXPECT_EQ(titles(splitAtomSyntactic(parent("# One\nx\n# Two"), "s")),
            (std::vector<std::string>{"One", "Two"}));

  // A chat is recognised but not split at this point, and b and br tags do not make a text HTML,
  // so all three inputs give the single child.
  for (const std::string& raw : {"User: hi\nAI: hello"s, "plain <b>words</b>"s, "<br>"s}) {
    const Atom atom = parent(raw, 3);
    const auto only = splitAtomSyntactic(atom, "s9");
    ASSERT_EQ(only.size(), 1U);
    EXPECT_EQ(only[0].title, "Parent");
    // The body is the text without tags. "<br>" strips to nothing, so there the raw content is
    // used as it is.
    EXPECT_EQ(only[0].body, raw == "<br>" ? "<br>" : stripTags(raw));
    EXPECT_EQ(only[0].raw_content, raw);
    EXPECT_EQ(only[0].parent_id, atom.id);
    EXPECT_EQ(only[0].session_id, "s9");
    EXPECT_EQ(only[0].depth, 4);
    EXPECT_FALSE(only[0].children_parsed);
  }
}

TEST(BadInputTest, InvalidUtf8IsReadAsReplacementCharacters) {
  // Each bad sequence ends before the next ordinary character: the blank after the first is kept,
  // and so is the '<' after the last, without which the paragraph would not close.
  const std::string bad = "<h1>Caf\xe9 \xff</h1><p>okay\xc3</p>";
  EXPECT_EQ(stripTags(bad), "Caf\ufffd \ufffd okay\ufffd");
  const auto sections = splitHtmlSections(bad, true);
  ASSERT_EQ(sections.size(), 2U);
  EXPECT_EQ(sections[0].title, "Caf\ufffd \ufffd");
  EXPECT_EQ(sections[1].title, "okay\ufffd");
  // The cut-off sequence must not swallow the line break after it, or the # would no longer begin
  // a line and the heading would be missed.
  EXPECT_EQ(deriveRootTitle("\xf0\x9f\n# Ti\xedtle", "q"), "Ti\ufffdtle");
}

TEST(BadInputTest, NulBytesAreOrdinaryText) {
  // The s suffix gives the string its full length; from a plain literal it would end at the first
  // NUL.
  const std::string text = "<h2>a\0b</h2>\0<p>c\0d!</p>"s;
  const auto sections = splitHtmlSections(text, true);
  ASSERT_GE(sections.size(), 1U);
  EXPECT_EQ(sections[0].title, "a\0b"s);
  EXPECT_EQ(splitChatTurns("User: a\0b"s)[0].title, "User: a\0b"s);
}

}  // namespace
}  // namespace model
