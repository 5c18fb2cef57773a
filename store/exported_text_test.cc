/*
 * Checks the two ways atom text leaves the store: rawContentText on single strings, and
 * ExportedBodies on whole lists of atoms. The string cases form a table run by one parameterised
 * test. The list tests build a root and its pieces with the real splitters, check the titles first
 * so that a change in splitting shows up apart from a change in exporting, then compare the bodies
 * in list order. An empty string at a position means that the atom writes nothing beside its
 * title.
 */
#include "store/exported_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/syntactic_parser.h"

namespace store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct TextCase {
  const char* name;
  std::string raw;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. A failing case is then reported by its name.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class RawContentText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RawContentText, ReadsMarkupAsTextAndLeavesOtherTextAsItIs) {
  EXPECT_EQ(rawContentText(GetParam().raw), GetParam().text);
}

// Some cases rest on fine points of the marking. In the script case "Te" and "xt" join because a
// script makes no break and the <p> quoted inside it is passed over. In the private-character case
// U+10FFF0 and U+10FFF5 are the first and last marks and are dropped, while U+10FFF6 ends in byte
// B6, just past the range, and stays.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RawContentText,
    ::testing::Values(
        TextCase{"paragraphs_and_line_breaks",
                 "<h2>Title</h2>\n<p>One\n  two</p><p>Three<br>four<BR/>five</p>",
                 "Title\n\nOne two\n\nThree\nfour\nfive"},
        TextCase{"inline_markup_joins", "<p>a<b>b</b>c <i>d</i></p>", "abc d"},
        TextCase{"list_items",
                 "<ul><li>first item</li><li>second<ul><li>nested</li></ul></li></ul>",
                 "first item\n\nsecond\n\nnested"},
        TextCase{"preformatted_kept", "<p>Run:</p><pre>\n  make\n\n    -j8  \n</pre><p>Done</p>",
                 "Run:\n\n  make\n\n    -j8\n\nDone"},
        TextCase{"character_references", "<p>Tom &amp; Jerry&nbsp;&eacute;t&#233; &lt;3</p>",
                 "Tom & Jerry \u00e9t\u00e9 <3"},
        TextCase{"scripts_and_styles_left_out",
                 "<p>Te<script>var p = '<p>x</p>';</script>xt</p><style>p{color:red}</style>",
                 "Text"},
        TextCase{"table_cells_one_to_a_line",
                 "<p>Prices</p><table><tr><th>Item</th><td>Cost</td></tr>"
                 "<tr><td>Tea</td><td>2</td></tr></table><p>End</p>",
                 "Prices\n\nItem\nCost\nTea\n2\n\nEnd"},
        TextCase{"a_quoted_angle_bracket_stays_in_its_tag", "<p title=\"a>b\">x</p><p>y</p>",
                 "x\n\ny"},
        TextCase{"a_page_that_only_opens_with_a_tag",
                 "<!DOCTYPE html><html><body><div>Only text</div>More</body></html>",
                 "Only text\n\nMore"},
        TextCase{"last_private_characters_of_the_page_dropped",
                 "<p>a\U0010FFF0b\U0010FFF5c\U0010FFF6</p>", "abc\U0010FFF6"},
        TextCase{"markdown_as_written", "# T\n\nbody  text\n- item", "# T\n\nbody  text\n- item"},
        TextCase{"chat_as_written", "User: hi\n\nAssistant: <b>hello</b>",
                 "User: hi\n\nAssistant: <b>hello</b>"},
        TextCase{"plain_text_as_written", "a < b and c > d", "a < b and c > d"}));

// --- Bodies of parsed atoms -----------------------------------------------------------------

// A root holding `text` and the atoms `split` cuts from it, as the pipeline gives them.
std::vector<model::Atom> parsed(const std::string& title, const std::string& text,
                                const std::function<std::vector<model::Section>()>& split) {
  // The pieces get the root's id as their parent, which is what lets ExportedBodies find them as
  // children. The root comes first, so the expected lists below start with its body.
  std::vector<model::Atom> atoms{model::makeRootAtom(title, text, "s", "")};
  for (model::Atom& atom : model::sectionsToAtoms(split(), "s", atoms[0].id)) {
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

// Gamma's one block is not written in its markup as it reads ("&amp;", "<b>").
const std::string kPage =
    "<html><body><h1>Alpha</h1><p>First para text.</p><h2>Beta</h2><p>Yes</p>"
    "<p>Second text here.</p><ul><li>It&#39;s&nbsp;listed</li></ul>"
    "<h2>Gamma</h2><p>Fish &amp; <b>chips</b></p></body></html>";

// Copies each view into a string, since a view may point into `bodies`, which is gone when this
// returns.
std::vector<std::string> exportedBodies(const std::vector<model::Atom>& atoms) {
  const ExportedBodies bodies(atoms);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < atoms.size(); ++i) out.emplace_back(bodies[i]);
  return out;
}

std::vector<std::string> titles(const std::vector<model::Atom>& atoms) {
  std::vector<std::string> out;
  out.reserve(atoms.size());
  for (const model::Atom& atom : atoms) out.push_back(atom.title);
  return out;
}

// The root is empty because the raw markup of a section stands in the page as it is. Each section
// loses only its heading line: Beta keeps "Yes" and the text after it.
TEST(ExportedBodies, ASplitPageGivesEachSectionItsOwnTextAndTheRootNone) {
  const auto atoms = parsed("p.html", kPage, [] { return model::splitHtmlSections(kPage); });
  ASSERT_THAT(titles(atoms), ElementsAre("p.html", "Alpha", "Beta", "Gamma"));
  EXPECT_THAT(exportedBodies(atoms),
              ElementsAre("", "First para text.", "Yes\n\nSecond text here.\n\nIt's listed",
                          "Fish & chips"));
}

// Here the sections are empty too, as their blocks stand in their text. "Yes" became no atom, so
// no body or title holds it. The no-break space in the listed item does not matter, because texts
// are compared with all white space removed.
TEST(ExportedBodies, ADeepSplitWritesEachBlockOnce) {
  const auto atoms = parsed("p.html", kPage, [] { return model::splitHtmlSections(kPage, true); });
  ASSERT_THAT(titles(atoms),
              ElementsAre("p.html", "Alpha", "First para text.", "Beta", "Second text here.",
                          "It's\u00a0listed", "Gamma", "Fish & chips"));
  // A block's text is its title.
  EXPECT_THAT(exportedBodies(atoms), ElementsAre("", "", "", "", "", "", "", ""));
}

// B holds nothing but its heading, so its body is empty from the start. Once A is expanded its own
// line "text" is in no body, since A1 and A2 begin at their sub-headings, and the blank lines
// after "more" are trimmed.
TEST(ExportedBodies, MarkdownSectionsKeepTheirTextUntilExpanded) {
  const std::string answer = "intro line\n## A\ntext\n### A1\nmore\n\n\n### A2\nlast\n# B";
  auto atoms = parsed("A", answer, [&] { return model::splitMarkdownSections(answer); });
  ASSERT_THAT(titles(atoms), ElementsAre("A", "Intro", "A", "B"));
  EXPECT_THAT(exportedBodies(atoms),
              ElementsAre("", "intro line", "text\n### A1\nmore\n\n\n### A2\nlast", ""));

  // Expanding A hangs A1 and A2 on it, and they carry its text.
  for (model::Atom& child : model::splitAtomMarkdown(atoms[2], "s")) {
    atoms.push_back(std::move(child));
  }
  ASSERT_THAT(titles(atoms), ElementsAre("A", "Intro", "A", "B", "A1", "A2"));
  EXPECT_THAT(exportedBodies(atoms), ElementsAre("", "intro line", "", "", "more", "last"));
}

// One child found in the section is enough to empty it, so "For four." and "Bake it.", which
// belong to no bullet, are not written.
TEST(ExportedBodies, BulletChildrenCarryTheirTextWithoutTheLabelThatTitlesThem) {
  model::Atom section = model::makeRootAtom(
      "Recipe", "## Recipe\nFor four.\n- **Flour**: 500 g\n- **Eggs**: 3\nBake it.", "s", "");
  std::vector<model::Atom> atoms{section};
  for (model::Atom& child : model::splitAtomMarkdown(section, "s")) atoms.push_back(child);
  ASSERT_THAT(titles(atoms), ElementsAre("Recipe", "Flour", "Eggs"));
  EXPECT_THAT(exportedBodies(atoms), ElementsAre("", "500 g", "3"));
}

// The last turn spans two lines, so its first line alone does not equal the title and is not cut.
// The body is empty because the whole text, squeezed to "Assistant:helloworld", equals the
// squeezed title.
TEST(ExportedBodies, ChatTurnsAreTheirTitles) {
  const std::string chat = "User: hi there\nAssistant: hello\nworld";
  const auto atoms = parsed("hi there", chat, [&] { return model::splitChatTurns(chat); });
  ASSERT_THAT(titles(atoms), ElementsAre("hi there", "User: hi there", "Assistant: hello\nworld"));
  EXPECT_THAT(exportedBodies(atoms), ElementsAre("", "", ""));
}

TEST(ExportedBodies, ABodyWinsUnlessBlankAndAnUnsplitRootKeepsItsWholeText) {
  auto atoms = parsed("p.html", kPage, [] { return model::splitHtmlSections(kPage); });
  atoms[1].body = "Edited by hand.";
  // White space alone counts as no body, so Beta's text is still read from its markup.
  atoms[2].body = " \n ";
  // A page kept whole, and a text whose only line is its title.
  atoms.push_back(model::makeRootAtom("Kept", "<div>Only text</div><div>More</div>", "s", ""));
  atoms.push_back(model::makeRootAtom("Just a line here", "Just a line here\n", "s", ""));
  // A summary written anew by a model is not found in its parent: the parent keeps its text.
  atoms.push_back(model::makeRootAtom("Ships", "Long text about ships.", "s", ""));
  atoms.push_back(atoms.back());
  // The copy needs an id of its own: an atom whose parent_id equals its own id is not taken as a
  // child, and the summary would then not be tested against its parent's text.
  atoms.back().id = "summary";
  atoms.back().parent_id = atoms[atoms.size() - 2].id;
  atoms.back().raw_content = "A summary";
  atoms.back().body = "A summary";
  EXPECT_THAT(exportedBodies(atoms),
              ElementsAreArray({"", "Edited by hand.", "Yes\n\nSecond text here.\n\nIt's listed",
                                "Fish & chips", "Only text\n\nMore", "", "Long text about ships.",
                                "A summary"}));
}

}  // namespace
}  // namespace store
