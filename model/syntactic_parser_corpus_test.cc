// The splitters over real pages and real chat answers, and over hostile inputs: properties
// that must hold for every input, not expected outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "model/noise_filter.h"
#include "model/syntactic_parser.h"

using namespace std::string_literals;

namespace model {
namespace {

namespace fs = std::filesystem;

// $KORVI_CORPUS, else the shared corpus beside the source tree.
fs::path corpusDir() {
  // A set but empty variable still wins here and gives an empty path, which makes SetUp skip the
  // tests.
  if (const char* dir = std::getenv("KORVI_CORPUS")) return dir;
  if (const char* source = std::getenv("KORVI_SOURCE_DIR")) {
    return fs::path(source) / ".." / "shared" / "corpus";
  }
  return {};
}

// Binary mode hands the splitters the bytes as stored, carriage returns and invalid UTF-8
// included. A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes just the four ASCII blanks, so a no-break space still counts as text when two strings
// are compared.
std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

// The text of a heading section's first heading element, found without the parser's
// pattern: up to the first closing tag "</hN>" of any level.
std::string headingContent(const std::string& raw) {
  // The end of the opening tag. With no '>' at all this is npos, the search below starts past the
  // end and the result is empty.
  const std::size_t open = raw.find('>');
  for (std::size_t at = raw.find("</", open); at != std::string::npos;
       at = raw.find("</", at + 1)) {
    // The size test comes first because it guards the reads up to raw[at + 4]. For "<h2>A</h2>",
    // open is 3 and at is 5, raw[7] to raw[9] are "h2>", and substr(4, 1) gives "A".
    if (at + 4 < raw.size() && (raw[at + 2] == 'h' || raw[at + 2] == 'H') && raw[at + 3] >= '1' &&
        raw[at + 3] <= '6' && raw[at + 4] == '>') {
      return raw.substr(open + 1, at - open - 1);
    }
  }
  return {};
}

// Checks what holds for every splitHtmlSections result; returns the sections that are not
// deep blocks.
std::vector<Section> checkHtmlSections(const std::vector<Section>& sections, bool deep,
                                       const std::string& name) {
  std::vector<Section> structural;
  // Filled in step with the loop. Since a parent must come before its child, the parent's entry is
  // already decided when the child looks it up.
  std::vector<bool> isBlock(sections.size(), false);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    if (section.parent_index) {
      // An index that is not earlier is reported and the section left out, because looking it up
      // in isBlock could read past the end.
      if (*section.parent_index >= i) {
        ADD_FAILURE() << name << ": parent " << *section.parent_index << " of " << i;
        continue;
      }
      EXPECT_FALSE(isBlock[*section.parent_index]) << name << ": a block is a parent";
    }
    const bool heading =
        section.raw_content.starts_with("<h") || section.raw_content.starts_with("<H");
    // A block's title is its whole text; a heading's or an introduction's never is.
    isBlock[i] = deep && section.title == section.raw_content;
    if (isBlock[i]) {
      // The parser keeps a block when its text is longer than 3 UTF-16 units, so 4 is the shortest
      // length allowed.
      EXPECT_GT(base::utf16Length(section.title), 3U) << name;
      EXPECT_EQ(base::trimJs(section.title), section.title) << name;
      continue;
    }
    // Pieces without text are skipped by the splitter, so each heading or introduction that
    // remains must have some. The title itself may be empty, as for "<h3></h3>body".
    EXPECT_FALSE(stripTags(section.raw_content).empty()) << name << ": " << section.title;
    // An unclosed heading also starts with "<h" but is titled "Introduction" and has no closing
    // tag to find, so the comparison leaves that title out.
    if (heading && section.title != "Introduction") {
      EXPECT_EQ(section.title, stripTags(headingContent(section.raw_content))) << name;
    }
    structural.push_back(section);
  }
  return structural;
}

// Runs each test against the corpus directory, or skips it when there is none. SetUp must have set
// dir_ before files() or answers() is called, since both read below it.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corpusDir();
    // Both subdirectories are needed, as directory_iterator throws on a missing one. Skipping in
    // SetUp keeps the test body from running.
    if (dir_.empty() || !fs::is_directory(dir_ / "pages") || !fs::is_directory(dir_ / "answers")) {
      GTEST_SKIP() << "no corpus at " << dir_ << " (set KORVI_CORPUS)";
    }
  }

  // Looks at one directory level, and the order of the paths is whatever the file system gives, so
  // tests must not depend on it.
  std::vector<fs::path> files(const char* sub, const char* extension) const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_ / sub)) {
      if (entry.path().extension() == extension) out.push_back(entry.path());
    }
    return out;
  }

  // Reads one JSON record per line and gathers the string under "output". Lines that are not such
  // a record are passed over, so the result can be shorter than the files.
  std::vector<std::string> answers() const {
    std::vector<std::string> out;
    for (const fs::path& path : files("answers", ".jsonl")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        // The false turns parse exceptions off: a malformed line gives a discarded value, which is
        // not an object. The is_object test has to come first because value() throws on anything
        // else, and its null default makes a missing key fail is_string.
        const auto record = base::Json::parse(line, nullptr, false);
        if (record.is_object() && record.value("output", base::Json()).is_string()) {
          out.push_back(record["output"].get<std::string>());
        }
      }
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(CorpusTest, PagesSplitIntoConsistentSections) {
  const auto pages = files("pages", ".html");
  // Without this an empty directory would let the loop run zero times and the test pass.
  ASSERT_FALSE(pages.empty());
  for (const fs::path& path : pages) {
    const std::string page = readFile(path);
    const std::string name = path.filename();
    const auto flat = splitHtmlSections(page, false);
    const auto structural = checkHtmlSections(flat, false, name);
    const auto deep = splitHtmlSections(page, true);
    auto deepStructural = checkHtmlSections(deep, true, name);
    // Deep mode only adds blocks; the heading structure is the same. (Parent indices shift
    // with the blocks, so they are compared by title.)
    ASSERT_EQ(deepStructural.size(), structural.size()) << name;
    // The size assertion before this loop keeps both lists in range for the shared index.
    for (std::size_t i = 0; i < structural.size(); ++i) {
      EXPECT_EQ(deepStructural[i].title, structural[i].title) << name;
      EXPECT_EQ(deepStructural[i].raw_content, structural[i].raw_content) << name;
    }
  }
}

TEST_F(CorpusTest, AnswersKeepEveryCharacterAcrossTheirMarkdownSections) {
  const auto texts = answers();
  // A floor on the corpus size, so that a nearly empty corpus cannot pass as a full check.
  ASSERT_GT(texts.size(), 100U);
  for (const std::string& text : texts) {
    const auto sections = splitMarkdownSections(text);
    std::string joined;
    for (const Section& section : sections) {
      EXPECT_FALSE(section.raw_content.empty());
      EXPECT_EQ(section.parent_index, std::nullopt);
      joined += section.raw_content;
    }
    // Sections are stored trimmed, so the joined text may differ from the answer in white space at
    // the cuts. Comparing without blanks still shows a lost, repeated or reordered character.
    ASSERT_EQ(withoutWhiteSpace(joined), withoutWhiteSpace(text)) << text.substr(0, 80);

    const Atom root = makeRootAtom(deriveRootTitle(text, "q"), text, "s", "");
    EXPECT_FALSE(root.title.empty());
    for (const Atom& section : sectionsToAtoms(sections, "s", root.id)) {
      for (const Atom& child : splitAtomMarkdown(section, "s")) {
        EXPECT_EQ(child.parent_id, section.id);
        // Markdown sections have no parents, so sectionsToAtoms puts them at its default depth of
        // 1 and their children land at 2.
        EXPECT_EQ(child.depth, 2);
        EXPECT_LE(base::utf16Length(child.title), 60U);
        EXPECT_TRUE(base::isValidUtf8(child.title));
        // A child's raw content must be an unbroken piece of its section, also for a labelled
        // bullet, where just the text after the label is kept.
        EXPECT_NE(section.raw_content.find(child.raw_content), std::string::npos);
      }
    }
  }
}

TEST_F(CorpusTest, NoiseFilterOnlyRemovesWholeParagraphsAndTails) {
  for (const std::string& text : answers()) {
    const std::string filtered = filterNoiseHeuristic(text);
    EXPECT_LE(filtered.size(), text.size());
    std::size_t from = 0;
    // The step runs before the condition is checked, so after the last paragraph from wraps round
    // to 1, but the loop ends on end being npos and that value is not used.
    for (std::size_t end = 0; end != std::string::npos; from = end + 2) {
      end = filtered.find("\n\n", from);
      const std::string paragraph =
          filtered.substr(from, end == std::string::npos ? end : end - from);
      // Looking up each paragraph in the answer allows dropped paragraphs and cut tails, but fails
      // on text that was rewritten or joined.
      EXPECT_NE(text.find(paragraph), std::string::npos) << paragraph;
    }
  }
}

// Every operation over one input; what must hold whatever the input.
void runEverything(const std::string& input, const std::string& name) {
  (void)detectFormat(input);
  // The input may be invalid UTF-8, yet the output must be valid, because bad sequences become
  // U+FFFD. Calls cast to void here just have to return.
  EXPECT_TRUE(base::isValidUtf8(stripTags(input))) << name;
  for (bool deep : {false, true}) checkHtmlSections(splitHtmlSections(input, deep), deep, name);
  EXPECT_TRUE(base::isValidUtf8(filterNoiseHeuristic(input))) << name;
  (void)splitChatTurns(input);
  (void)splitMarkdownSections(input);
  // The fallback "q" is not empty and blank headings give way to later rules, so some title comes
  // out for any input.
  EXPECT_FALSE(deriveRootTitle(input, "q").empty()) << name;
  Atom atom = makeRootAtom("t", input, "s", "");
  (void)splitAtomMarkdown(atom, "s");
  EXPECT_FALSE(splitAtomSyntactic(atom, "s").empty()) << name;
}

// Appends whole units until the size is reached, so the result may run over by less than one unit,
// which the reserve allows for. The unit must not be empty, or the loop would not end.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

TEST(HostileInputTest, EveryOperationReturnsOnPathologicalText) {
  constexpr std::size_t kMegabyte = 1'000'000;
  std::string noise;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
  // multiplication wraps by definition.
  unsigned state = 7;
  while (noise.size() < kMegabyte) {
    state = state * 1103515245 + 12345;
    noise.push_back(static_cast<char>(state >> 16));
  }
  // Sizes are in bytes, so the counts in the names follow from the unit: 50'000 / 5 for "<div>",
  // 40'000 / 4 for "<h1>" and 130'000 / 13 for the list unit each give 10,000. The NUL case needs
  // the s suffix, as a plain literal would end at its first NUL.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"10 MB of sections",
       repeat("<h2>Title</h2><p>Some text.</p><ul><li>an item</li></ul>", 10 * kMegabyte)},
      {"10 MB of markdown", repeat("## h\ntext\n- **a**: b\nUser: x\n\n", 10 * kMegabyte)},
      {"10,000 nested divs", repeat("<div>", 50'000) + "text"},
      {"10,000 unclosed headings", repeat("<h1>", 40'000) + repeat("<h3>x", 50'000)},
      {"10,000 nested lists", repeat("<ul><li>item ", 130'000)},
      {"1 MB single line", repeat("word ", kMegabyte)},
      {"1 MB of blanks", "a" + repeat(" ", kMegabyte) + "let me know if you have any quest"},
      {"NUL bytes", repeat("\0<h1>\0</h1>\0<p>\0\0\0\0</p>"s, kMegabyte)},
      {"invalid UTF-8", noise},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    runEverything(input, name);
  }
}

TEST(HostileInputTest, TwoMebibytesOfNestingSplitDeepWithAllTheirText) {
  // A page as large as the extract endpoint takes, nesting as deep as it can: before the
  // parse bounded its depth, minutes each.
  const std::string divs = repeat("<div>x", 2 << 20);
  const std::vector<Section> flat = splitHtmlSections(divs, true);
  ASSERT_EQ(flat.size(), 1U);  // text straight inside divs makes no block
  EXPECT_EQ(flat[0].title, "Introduction");

  const std::string lists = repeat("<ul><li>item ", 2 << 20);
  const std::vector<Section> nested = splitHtmlSections(lists, true);
  ASSERT_EQ(nested.size(), 2U);  // the outermost item holds every other one
  std::size_t items = 0;
  for (std::size_t at = nested[1].title.find("item"); at != std::string::npos;
       at = nested[1].title.find("item", at + 1)) {
    ++items;
  }
  // The unit is 13 bytes long, so there are 161,320 items. Finding each of them in the one block's
  // title shows that deep nesting loses no text.
  EXPECT_EQ(items, lists.size() / std::string_view("<ul><li>item ").size());
  // The heading is needed for the text to be detected as HTML, since list tags alone do not count.
  // The two children are the heading and the outermost item.
  EXPECT_EQ(splitAtomSyntactic(makeRootAtom("t", "<h2>Lists</h2>" + lists, "s", ""), "s").size(),
            2U);
}

// The title is captured across ten million characters. Should the heading pattern give up on that
// length, the section would turn into an "Introduction" and the root title into something else.
TEST(HostileInputTest, TenMegabyteHeadingIsStillAHeading) {
  const std::string text(10'000'000, 'a');
  const auto sections = splitHtmlSections("<h2>" + text + "</h2>");
  ASSERT_EQ(sections.size(), 1U);
  EXPECT_EQ(sections[0].title, text);
  EXPECT_EQ(deriveRootTitle("<h1>" + text + "</h1>", "q"), text);
}

}  // namespace
}  // namespace model
