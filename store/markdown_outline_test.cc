/*
 * Checks outlines by comparing the whole string, blank lines included, so a change in spacing
 * fails here as surely as a wrong level. The trees are built in memory: threeLevels() and a chain
 * of eight atoms by hand, splitPage() by sending HTML through the page splitter. The last test
 * covers the heading helpers, where headingText() has to undo headingLine().
 */
#include "store/markdown_outline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/syntactic_parser.h"
#include "store/markdown_text.h"

namespace store {
namespace {

model::Atom atom(std::string id, std::string title, std::string body,
                 std::optional<std::string> parent = std::nullopt) {
  model::Atom a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.body = std::move(body);
  a.parent_id = std::move(parent);
  a.session_id = "s";
  return a;
}

// A three-level tree in store order (a child listed before its parent's sibling), with a
// noise atom that has a child of its own and a link with a note.
struct Tree {
  std::vector<model::Atom> atoms;
  std::vector<SkiaLink> links;
};

// The noise atom hangs from the root and carries "nc", so leaving it out has to lift "nc" from
// level 2 to level 1. Link l2 ends at the noise atom, which makes it the link that depends on
// includeNoise.
Tree threeLevels() {
  Tree t;
  model::Atom noise = atom("n", "Thanks for asking!", "", "r");
  noise.noise = true;
  t.atoms = {atom("r", "Trip plan", "Three days in Lisbon."),
             atom("d1", "Day one", "Alfama in the morning.\n\nFado at night.", "r"),
             atom("m", "Museum", "Closed on Mondays.", "d1"),
             noise,
             atom("nc", "Under the noise", "", "n"),
             atom("d2", "Day two", "", "r")};
  t.links = {{"l1", "m", "d2", "s", "book ahead"}, {"l2", "d2", "n", "s", std::nullopt}};
  return t;
}

TEST(MarkdownOutline, WritesTheTreeWithHeadingsBodiesAndLinksAndMarksOrDropsNoise) {
  const Tree t = threeLevels();
  EXPECT_EQ(markdownOutline(t.atoms, t.links, true),
            "# Trip plan\n\n"
            "Three days in Lisbon.\n\n"
            "## Day one\n\n"
            "Alfama in the morning.\n\n"
            "Fado at night.\n\n"
            "### Museum\n\n"
            "Closed on Mondays.\n\n"
            "## Thanks for asking! (noise)\n\n"
            "### Under the noise\n\n"
            "## Day two\n\n"
            "---\n\n"
            "- Museum \u2192 Day two: book ahead\n"
            "- Day two \u2192 Thanks for asking!\n");
  // A link needs both its ends in the outline: with the noise atom left out, l2 goes too and one
  // link line remains.
  EXPECT_EQ(markdownOutline(t.atoms, t.links, false),
            "# Trip plan\n\n"
            "Three days in Lisbon.\n\n"
            "## Day one\n\n"
            "Alfama in the morning.\n\n"
            "Fado at night.\n\n"
            "### Museum\n\n"
            "Closed on Mondays.\n\n"
            "## Under the noise\n\n"  // in the place of the noise atom it hung from
            "## Day two\n\n"
            "---\n\n"
            "- Museum \u2192 Day two: book ahead\n");
  // No atoms give an empty string, without even the "---" that stands before links.
  EXPECT_EQ(markdownOutline({}, {}, true), "");
}

TEST(MarkdownOutline, LevelsBelowSixAreNestedListItemsAndNoBodyLineBecomesAHeading) {
  std::vector<model::Atom> atoms;
  // Each atom is the child of the one before: a0 to a5 use up the six heading levels, so a6 and a7
  // have to become list items, the second indented by two more blanks.
  for (int depth = 0; depth < 8; ++depth) {
    atoms.push_back(
        atom("a" + std::to_string(depth), "Level " + std::to_string(depth), "",
             depth == 0 ? std::nullopt : std::optional("a" + std::to_string(depth - 1))));
  }
  // Would start a numbered list inside the item, so its dot is expected with a backslash.
  atoms[6].title = "1. first";
  // The same "#" twice: escaped in plain body text, left alone between the fences, where a reader
  // would show the backslash.
  atoms[6].body = "Body of six\n# a heading line\n```\n# in code\n```";
  atoms[7].title = "#7 with\nbreak";
  // A "---" right under a line of text turns that line into a heading, so a blank line is expected
  // between them.
  atoms[7].body = "Paragraph\n---\nafter";
  EXPECT_EQ(markdownOutline(atoms, {}, true),
            "# Level 0\n\n## Level 1\n\n### Level 2\n\n#### Level 3\n\n##### Level 4\n\n"
            "###### Level 5\n\n"
            "- 1\\. first\n\n"
            "  Body of six\n"
            "  \\# a heading line\n"
            "  ```\n"
            "  # in code\n"
            "  ```\n\n"
            "  - \\#7 with break\n\n"
            "    Paragraph\n\n"
            "    ---\n"
            "    after\n");
}

// Sections made by the page splitter hold their text only in their raw content.
std::vector<model::Atom> splitPage(const std::string& html, bool deep) {
  // The root is made first because the sections get its id as their parent. The expected outlines
  // give it only its heading, so the page's text is not written a second time above the sections.
  std::vector<model::Atom> atoms{model::makeRootAtom("p.html", html, "s", "")};
  for (model::Atom& section :
       model::sectionsToAtoms(model::splitHtmlSections(html, deep), "s", atoms[0].id)) {
    atoms.push_back(std::move(section));
  }
  return atoms;
}

TEST(MarkdownOutline, SectionsOfAPageBringTheirOwnTextOnce) {
  const std::string page =
      "<html><body><h1>Alpha</h1><p>First para text.</p><h2>Beta</h2><p>Second text here.</p>"
      "</body></html>";
  EXPECT_EQ(markdownOutline(splitPage(page, false), {}, true),
            "# p.html\n\n## Alpha\n\nFirst para text.\n\n### Beta\n\nSecond text here.\n");
  // Split deep, the paragraphs are atoms of their own, and only they carry the text.
  EXPECT_EQ(markdownOutline(splitPage(page, true), {}, true),
            "# p.html\n\n## Alpha\n\n### First para text.\n\n### Beta\n\n"
            "#### Second text here.\n");
}

TEST(MarkdownText, HeadingsReadBackAsTheTextTheyWereWrittenFrom) {
  // Texts that end in "#" are the hard ones: "Ends ##" is written as "## Ends ## #", and reading
  // drops only the last "#".
  for (const std::string text : {"Plain", "C#", "Ends ##", "#tag", "#", "", "a # b", "x\\#"}) {
    EXPECT_EQ(headingText(headingLine(2, text)), text) << text;
  }
  EXPECT_EQ(headingText(headingLine(1, "two\r\nlines")), "two lines");
  // Four leading blanks, no blank after the "#" or a seventh "#" make a line no heading; a lone
  // "#" is one, with empty text, which is not the same as nullopt.
  const std::pair<std::string, std::optional<std::string>> lines[] = {
      {"# Title", "Title"},
      {"### Title ###", "Title"},
      {"   ## Indented", "Indented"},
      {"    # code", std::nullopt},
      {"#hashtag", std::nullopt},
      {"####### seven", std::nullopt},
      {"#", ""},
      {"## x#", "x#"},
      {"# Title\r", "Title"},
  };
  for (const auto& [line, text] : lines) EXPECT_EQ(headingText(line), text) << line;
}

}  // namespace
}  // namespace store
