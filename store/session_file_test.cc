/*
 * Tests export, import and file naming with scripted dialog answers and real files in a temporary
 * directory. importText writes a text to disk, queues its path as the dialog's answer and runs
 * importSession to its end, so the import cases cover dialog, disk and parsing together.
 * importError builds on it and turns a SessionFileError into its message. Cases about the written
 * text alone call serializeSessionFile directly. The clock is shared state outside the fixture, so
 * TearDown clears it after each fixture test.
 */
#include "store/session_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "store/desktop_testing.h"

namespace store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparison needs. A
// file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import opens it. Binary mode passes NUL and non-UTF-8 bytes through unchanged.
  std::ofstream(path, std::ios::binary) << text;
}

// A session of three atoms (a root, a child, an orphan whose parent is not in the session)
// and two links, one with a note.
struct Fixture {
  Session session;
  std::vector<model::Atom> atoms;
  std::vector<SkiaLink> links;
};

// Built so that one sample reaches many branches: set and unset optional columns, whole and
// fractional positions, a missing parent and a link end outside the session.
Fixture sampleSession() {
  Fixture f;
  f.session.id = "s-1";
  f.session.title = "Plan: Q3 (notes)";
  f.session.created_at = 1000;
  f.session.updated_at = 2000;
  f.session.pinned = true;
  f.session.token_count = 42;
  f.session.origin = SessionOrigin::kExtension;
  // query and subtitle stay unset, so the export shows both a text and a null among the three
  // optional columns.
  f.session.url = "https://example.org/";
  auto atom = [](std::string id, std::string title, std::optional<std::string> parent, int depth,
                 std::int64_t timestamp) {
    model::Atom a;
    a.id = std::move(id);
    a.title = std::move(title);
    a.parent_id = std::move(parent);
    a.session_id = "s-1";
    a.depth = depth;
    a.timestamp = timestamp;
    return a;
  };
  model::Atom root = atom("a-root", "Root", std::nullopt, 0, 10);
  root.raw_content = "# Root\nx";
  root.children_parsed = true;
  // A whole x and a fractional y send writeNumber through both of its branches.
  root.x = 120;
  root.y = -40.5;
  // This atom has a color but no position, the reverse of the root, so each optional key is seen
  // both written and left out.
  model::Atom child = atom("a-child", "Child", "a-root", 1, 11);
  child.body = "b";
  child.noise = true;
  child.raw_content = "x";
  child.color = "#ff0000";
  // "gone" names no atom here. Depth 3 and the position let a test see that losing the parent
  // changes nothing else.
  model::Atom orphan = atom("a-orphan", "Orphan", "gone", 3, 12);
  orphan.x = 7;
  orphan.y = 8;
  f.atoms = {root, child, orphan};
  // The first link joins two atoms of the sample and has a note; the second ends at "elsewhere",
  // which no atom carries, so it must come back with that text.
  f.links = {{"l-1", "a-root", "a-orphan", "s-1", "why"},
             {"l-2", "a-child", "elsewhere", "s-1", std::nullopt}};
  return f;
}

class SessionFileTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ended the test early, so a fixed time cannot leak into the next
  // one.
  void TearDown() override { base::setClockForTesting({}); }

  // A SessionFileError passes out of here to the caller; importError relies on that.
  SessionFile importText(const std::string& text) {
    const std::string path = file("in.korvi.json");
    writeFile(path, text);
    // The answer has to be queued before the task runs, because the import asks the dialog first.
    dialogs.answer(path);
    auto result = base::runUntilComplete(importSession(dialogs, files));
    // EXPECT rather than ASSERT, since ASSERT can be used only in functions returning void. The
    // empty SessionFile below lets the test go on to report its own mismatches.
    EXPECT_TRUE(result.has_value());
    return result.value_or(SessionFile{});
  }

  // Only SessionFileError is caught, so another exception fails the test instead of passing for a
  // message. "(no error)" equals none of the messages, so an unexpected success shows up as a
  // mismatch.
  std::string importError(const std::string& text) {
    try {
      importText(text);
    } catch (const SessionFileError& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Builds a path inside the temporary directory without creating anything there, which the
  // cancelled-save test depends on.
  std::string file(const std::string& name) const { return (dir.path() / name).string(); }

  base::TempDir dir{"korvi-session-file"};
  testing::ScriptedDialogs dialogs;
  testing::DiskFiles files;
};

// In "Plan: Q3 (notes)" the colon and the space each give an underscore, hence the double ones.
// The literal with \xFF is split because the "b" of "byte" would otherwise be read as another hex
// digit.
TEST(ProposedFileName, ReplacesEveryUtf16UnitThatIsNotAnAsciiLetterOrDigit) {
  const std::pair<std::string, std::string> cases[] = {
      {"Plan: Q3 (notes)", "plan__q3__notes_.korvi.json"},
      {"", ".korvi.json"},
      {"Caf\xC3\xA9 42", "caf__42.korvi.json"},       // é is one unit
      {"\xF0\x9F\x98\x80 Fun", "___fun.korvi.json"},  // the emoji is two
      {"a/../b", "a____b.korvi.json"},                // no folder can be named
      {"bad\xFF"
       "byte",
       "bad_byte.korvi.json"},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(proposedFileName(title), expected) << title;
}

TEST_F(SessionFileTest, ExportWritesTheDocumentWithKeyOrderAndTwoSpaceIndent) {
  Fixture f = sampleSession();
  // Cuts off the orphan but keeps the link that ends at it: the export writes link ends as given,
  // without looking for their atoms.
  f.atoms.resize(2);
  f.links.resize(1);
  const std::string path = file("out.json");
  dialogs.answer(path);
  // Uses the default EmptyColumns::kNull, which is why query and subtitle appear as null in the
  // expected text.
  base::runUntilComplete(exportSession(dialogs, files, f.session, f.atoms, f.links));

  ASSERT_EQ(dialogs.saved.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].defaultPath, "plan__q3__notes_.korvi.json");
  ASSERT_EQ(dialogs.saved[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].filters[0].name, "Korvi Session");
  EXPECT_THAT(dialogs.saved[0].filters[0].extensions, ElementsAre("json"));
  // Compares the entire file, so key order, indentation and the absence of a final newline are all
  // fixed here. Inside the raw literal, \n is the two-character JSON escape, not a line break.
  EXPECT_EQ(readFile(path), R"json({
  "version": 1,
  "session": {
    "id": "s-1",
    "title": "Plan: Q3 (notes)",
    "created_at": 1000,
    "updated_at": 2000,
    "pinned": true,
    "token_count": 42,
    "origin": "extension",
    "query": null,
    "url": "https://example.org/",
    "subtitle": null
  },
  "atoms": [
    {
      "id": "a-root",
      "title": "Root",
      "body": "",
      "parent_id": null,
      "session_id": "s-1",
      "timestamp": 10,
      "noise": false,
      "depth": 0,
      "raw_content": "# Root\nx",
      "children_parsed": true,
      "x": 120,
      "y": -40.5
    },
    {
      "id": "a-child",
      "title": "Child",
      "body": "b",
      "parent_id": "a-root",
      "session_id": "s-1",
      "timestamp": 11,
      "noise": true,
      "depth": 1,
      "raw_content": "x",
      "children_parsed": false,
      "color": "#ff0000"
    }
  ],
  "skiaLinks": [
    {
      "id": "l-1",
      "from_id": "a-root",
      "to_id": "a-orphan",
      "session_id": "s-1",
      "note": "why"
    }
  ]
})json");
}

TEST_F(SessionFileTest, SessionMadeInThisRunLeavesEmptyFieldsOutAndKeepsParserMode) {
  Fixture f = sampleSession();
  f.session.parserMode = model::ParserMode::kSemantic;
  // OrderedJson is used so that the keys can be checked in the order they were written.
  const auto doc =
      base::OrderedJson::parse(serializeSessionFile(f.session, {}, {}, EmptyColumns::kOmit));
  std::vector<std::string> keys;
  for (const auto& item : doc["session"].items()) keys.push_back(item.key());
  // query and subtitle are missing because they are unset and kOmit was asked for; url has a text
  // and stays. parserMode comes last.
  EXPECT_THAT(keys, ElementsAre("id", "title", "created_at", "updated_at", "pinned", "token_count",
                                "origin", "url", "parserMode"));
}

TEST_F(SessionFileTest, CancelledSaveDialogWritesNothing) {
  Fixture f = sampleSession();
  dialogs.answer(std::nullopt);
  base::runUntilComplete(exportSession(dialogs, files, f.session, f.atoms, f.links));
  // Looks at the directory rather than one path, so a file written under an unexpected name would
  // be noticed too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SessionFileTest, WriteFailurePassesThrough) {
  Fixture f = sampleSession();
  // The directories missing/dir do not exist and are not created by the export, so the write
  // itself has to fail.
  dialogs.answer(file("missing/dir/out.json"));
  EXPECT_THROW(base::runUntilComplete(exportSession(dialogs, files, f.session, f.atoms, f.links)),
               std::runtime_error);
}

TEST_F(SessionFileTest, CancelledOpenDialogImportsNothing) {
  dialogs.answer(std::nullopt);
  EXPECT_FALSE(base::runUntilComplete(importSession(dialogs, files)).has_value());
  ASSERT_EQ(dialogs.opened.size(), 1u);
  // The dialog must ask for a single file, since the import handles one path.
  EXPECT_FALSE(dialogs.opened[0].multiple);
  EXPECT_EQ(dialogs.opened[0].filters[0].name, "Korvi Session");
}

TEST_F(SessionFileTest, EachFailedCheckEndsWithItsMessage) {
  // The smallest atom that passes the checks. The link cases need it, as a bad atom would end the
  // import before the links are examined.
  const std::string atom = R"({"id":"a","title":"t","body":"","session_id":"s","parent_id":null})";
  // Wraps a fragment into an object with a valid version, so each case can break one later part.
  // Inside this test the name hides the fixture's file().
  auto file = [](const std::string& rest) { return R"({"version":1,)" + rest + "}"; };
  const std::string session = R"("session":{"id":"s","title":"T"})";
  const std::pair<std::string, std::string_view> cases[] = {
      {"", kSessionFileNotJson},
      {"{\"version\":1,", kSessionFileNotJson},
      {"not json", kSessionFileNotJson},
      // A NUL byte does not end the document: the same bytes without it would import.
      {file(session + R"(,"atoms":[]})") + std::string(1, '\0') + "garbage", kSessionFileNotJson},
      {file(session + R"(,"atoms":[]})") + std::string(1, '\0'), kSessionFileNotJson},
      {"[1,2]", kSessionFileNotExport},
      {R"({"version":2,"session":{"id":"s","title":"T"},"atoms":[]})", kSessionFileNotExport},
      {R"({"version":"1","session":{"id":"s","title":"T"},"atoms":[]})", kSessionFileNotExport},
      {file(session + R"(,"atoms":{})"), kSessionFileNotExport},
      {file(session), kSessionFileNotExport},
      {file(R"("session":0,"atoms":[])"), kSessionFileNotExport},
      {file(R"("session":"","atoms":[])"), kSessionFileNotExport},
      {file(R"("session":null,"atoms":[])"), kSessionFileNotExport},
      {file(R"("session":"x","atoms":[])"), kSessionFileBadSession},
      {file(R"("session":{"id":5,"title":"T"},"atoms":[])"), kSessionFileBadSession},
      {file(R"("session":{"id":"s"},"atoms":[])"), kSessionFileBadSession},
      {file(session + R"(,"atoms":[5])"), kSessionFileBadAtom},
      {file(session +
            R"(,"atoms":[{"id":1,"title":"t","body":"","session_id":"s","parent_id":null}])"),
       kSessionFileBadAtom},
      {file(session +
            R"(,"atoms":[{"id":"a","title":"t","body":"","session_id":"s","parent_id":3}])"),
       kSessionFileBadAtom},
      {file(session + R"(,"atoms":[{"id":"a","title":"t","session_id":"s","parent_id":null}])"),
       kSessionFileBadAtom},
      {file(session + ",\"atoms\":[" + atom + R"(],"skiaLinks":null)"), kSessionFileBadLinks},
      {file(session + ",\"atoms\":[" + atom + R"(],"skiaLinks":{})"), kSessionFileBadLinks},
  };
  // Printing the text identifies the failing case. Among the pairs, a session of 0, "" or null
  // counts as no export, while "x" counts as a malformed session.
  for (const auto& [text, message] : cases) EXPECT_EQ(importError(text), message) << text;
}

TEST_F(SessionFileTest, ChecksRunInOrder) {
  // A bad atom and bad links together: the atom check comes first.
  EXPECT_EQ(
      importError(R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[{}],"skiaLinks":1})"),
      kSessionFileBadAtom);
}

TEST_F(SessionFileTest, ImportGivesFreshIdsRemapsAndDropsWhatMustNotCarryOver) {
  // 777 differs from the sample's 1000 and 2000, so a time copied from the file would not pass for
  // the time of import.
  base::setClockForTesting([] { return std::int64_t{777}; });
  Fixture f = sampleSession();
  const std::string text = serializeSessionFile(f.session, f.atoms, f.links);
  const SessionFile in = importText(text);

  EXPECT_NE(in.session.id, "s-1");
  EXPECT_EQ(in.session.title, "Plan: Q3 (notes)");
  EXPECT_FALSE(in.session.pinned);
  EXPECT_EQ(in.session.created_at, 777);
  EXPECT_EQ(in.session.updated_at, 777);
  EXPECT_EQ(in.session.token_count, 42);
  EXPECT_EQ(in.session.origin, SessionOrigin::kExtension);
  EXPECT_EQ(in.session.url, "https://example.org/");
  // The file holds null for query, which is not text and so reads back as unset.
  EXPECT_EQ(in.session.query, std::nullopt);

  // ASSERT stops the test here, because the references below would otherwise index past the end.
  ASSERT_EQ(in.atoms.size(), 3u);
  const model::Atom& root = in.atoms[0];
  const model::Atom& child = in.atoms[1];
  const model::Atom& orphan = in.atoms[2];
  for (const model::Atom& atom : in.atoms) EXPECT_EQ(atom.session_id, in.session.id);
  EXPECT_EQ(root.parent_id, std::nullopt);
  // The child's parent is compared with the root's new id, which shows that the reference was
  // remapped and not just copied.
  EXPECT_EQ(child.parent_id, root.id);
  // The orphan's parent is not in the file: it becomes a root but keeps depth and position.
  EXPECT_EQ(orphan.parent_id, std::nullopt);
  EXPECT_EQ(orphan.depth, 3);
  EXPECT_EQ(orphan.x, 7);
  EXPECT_EQ(orphan.y, 8);

  ASSERT_EQ(in.skiaLinks.size(), 2u);
  EXPECT_EQ(in.skiaLinks[0].from_id, root.id);
  EXPECT_EQ(in.skiaLinks[0].to_id, orphan.id);
  // The sample's first link carries the note "why", so an empty note proves it was dropped on
  // import.
  EXPECT_EQ(in.skiaLinks[0].note, std::nullopt);
  EXPECT_EQ(in.skiaLinks[1].from_id, child.id);
  EXPECT_EQ(in.skiaLinks[1].to_id, "elsewhere");  // not an atom of the file: kept as it was
  for (const SkiaLink& link : in.skiaLinks) EXPECT_EQ(link.session_id, in.session.id);
}

TEST_F(SessionFileTest, RoundTripKeepsAtomsLinksAndPositionsUnderNewIds) {
  Fixture f = sampleSession();
  const SessionFile in = importText(serializeSessionFile(f.session, f.atoms, f.links));
  // Map the new ids back to the old ones and compare the records field by field.
  std::map<std::string, std::string> back{{in.session.id, "s-1"}};
  // Pairs the atoms by position, which relies on export and import both keeping their order.
  for (std::size_t i = 0; i < in.atoms.size(); ++i) back[in.atoms[i].id] = f.atoms[i].id;
  ASSERT_EQ(in.atoms.size(), f.atoms.size());
  for (std::size_t i = 0; i < in.atoms.size(); ++i) {
    // Works on a copy and puts the old ids back, so that the one comparison below covers the
    // remaining fields as well.
    model::Atom restored = in.atoms[i];
    restored.id = back[restored.id];
    restored.session_id = back[restored.session_id];
    if (restored.parent_id) restored.parent_id = back[*restored.parent_id];
    model::Atom expected = f.atoms[i];
    // The one expected loss: "gone" is not in the file, so the orphan returns without a parent.
    if (expected.id == "a-orphan") expected.parent_id.reset();
    EXPECT_EQ(restored, expected) << i;
  }
  ASSERT_EQ(in.skiaLinks.size(), f.links.size());
  for (std::size_t i = 0; i < in.skiaLinks.size(); ++i) {
    const SkiaLink& link = in.skiaLinks[i];
    // count() is asked first because operator[] would insert an empty text for an unknown id.
    // "elsewhere" is not in the map and is compared as it stands.
    EXPECT_EQ(back.count(link.from_id) ? back[link.from_id] : link.from_id, f.links[i].from_id);
    EXPECT_EQ(back.count(link.to_id) ? back[link.to_id] : link.to_id, f.links[i].to_id);
  }
}

TEST_F(SessionFileTest, TwoImportsOfOneFileShareNoIdentifier) {
  Fixture f = sampleSession();
  const std::string text = serializeSessionFile(f.session, f.atoms, f.links);
  const SessionFile first = importText(text);
  const SessionFile second = importText(text);
  std::set<std::string> ids;
  for (const SessionFile* in : {&first, &second}) {
    ids.insert(in->session.id);
    for (const auto& atom : in->atoms) ids.insert(atom.id);
    for (const auto& link : in->skiaLinks) ids.insert(link.id);
  }
  // Each import makes 1 session, 3 atoms and 2 links, so two imports make 12 ids. A set drops
  // duplicates, and one shared id would leave 11.
  EXPECT_EQ(ids.size(), 2u * (1 + 3 + 2));
}

TEST_F(SessionFileTest, LenientWhereTheChecksAreSilent) {
  // 555 differs from the timestamp 5 in the file, so the two atoms checked below show which time
  // was used.
  base::setClockForTesting([] { return std::int64_t{555}; });
  // No skiaLinks, an atom without timestamp, odd types in unchecked fields, a repeated id,
  // a byte-order mark and a byte that is not UTF-8.
  const SessionFile in = importText(
      "\xEF\xBB\xBF"
      R"({"version":1.0,"session":{"id":"s","title":"T)"
      "\xFF"
      R"(","token_count":"many","origin":7},)"
      R"("atoms":[{"id":"d","title":"one","body":"","session_id":"x","parent_id":null},)"
      R"({"id":"d","title":"two","body":"","session_id":"x","parent_id":null,"depth":"deep",)"
      R"("noise":1,"x":"left","timestamp":5},)"
      R"({"id":"c","title":"kid","body":"","session_id":"x","parent_id":"d"}]})");
  // The byte 0xFF became U+FFFD, whose UTF-8 form is EF BF BD. The byte-order mark left no trace.
  EXPECT_EQ(in.session.title, "T\xEF\xBF\xBD");
  // "many" is not a number, so the count falls back to 0; the number 7 is not a text, so the
  // origin stays at its starting value.
  EXPECT_EQ(in.session.token_count, 0);
  EXPECT_EQ(in.session.origin, SessionOrigin::kInternal);
  EXPECT_TRUE(in.skiaLinks.empty());
  ASSERT_EQ(in.atoms.size(), 3u);
  EXPECT_EQ(in.atoms[0].timestamp, 555);
  EXPECT_EQ(in.atoms[1].timestamp, 5);
  EXPECT_EQ(in.atoms[1].depth, 0);
  // The number 1 counts as true, whereas "deep" and "left" in the number fields read as missing.
  EXPECT_TRUE(in.atoms[1].noise);
  EXPECT_EQ(in.atoms[1].x, std::nullopt);
  // Each atom has its own id; the child of the repeated id hangs under the last of them.
  EXPECT_NE(in.atoms[0].id, in.atoms[1].id);
  EXPECT_EQ(in.atoms[2].parent_id, in.atoms[1].id);
}

TEST_F(SessionFileTest, AnOriginOrModeOfAnotherVersionIsKeptAndWrittenBackAsItCame) {
  const SessionFile in = importText(
      R"({"version":1,"session":{"id":"s","title":"T","origin":"web","parserMode":"deep"},)"
      R"("atoms":[]})");
  // known() is empty because "web" matches no SessionOrigin, yet the text itself is kept, as the
  // export below shows.
  EXPECT_EQ(in.session.origin.known(), std::nullopt);
  ASSERT_TRUE(in.session.parserMode.has_value());
  EXPECT_EQ(in.session.parserMode->known(), std::nullopt);
  // Writes the imported session again; a value replaced by a default on the way in would appear
  // here instead of "web" and "deep".
  const auto doc = base::OrderedJson::parse(serializeSessionFile(in.session, {}, {}));
  EXPECT_EQ(doc["session"]["origin"], "web");
  EXPECT_EQ(doc["session"]["parserMode"], "deep");
}

TEST_F(SessionFileTest, EscapedSurrogateWithoutItsOtherHalfReadsAsReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(a\ud800b)",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(\udc00)", "\xEF\xBF\xBD"},
      {R"(\uD83D\uDE00 and \ud83d)", "\xF0\x9F\x98\x80 and \xEF\xBF\xBD"},
      {R"(\\ud800 \"\ud800)", "\\ud800 \"\xEF\xBF\xBD"},  // an escaped backslash, then a quote
  };
  for (const auto& [escaped, title] : cases) {
    const SessionFile in =
        importText(R"({"version":1,"session":{"id":"s","title":")" + escaped + R"("},"atoms":[]})");
    EXPECT_EQ(in.session.title, title) << escaped;
  }
}

TEST_F(SessionFileTest, LinkElementsWithoutTextEndsAreLeftOut) {
  const SessionFile in =
      importText(R"({"version":1,"session":{"id":"s","title":"T"},"atoms":[],)"
                 R"("skiaLinks":[5,null,{"from_id":"a"},{"from_id":"a","to_id":"b","note":"n"}]})");
  // 5 and null are not objects and the third element has no to_id, so one link of four remains.
  // Its ends name no atom, and from_id therefore keeps the text "a".
  ASSERT_EQ(in.skiaLinks.size(), 1u);
  EXPECT_EQ(in.skiaLinks[0].from_id, "a");
}

TEST_F(SessionFileTest, HostileShapesEndInAMessageNotACrash) {
  // Nested this deeply, a reader that recursed once per bracket could exhaust the stack.
  const std::string deep(200000, '[');
  // The brackets are not closed, so this fails as JSON. The next case closes them: atoms is then a
  // proper array, but its first element is an array and not an object.
  EXPECT_EQ(importError(deep), kSessionFileNotJson);
  EXPECT_EQ(importError(R"({"version":1,"session":{"id":"s","title":"T"},"atoms":)" + deep +
                        std::string(200000, ']') + "}"),
            kSessionFileBadAtom);
  // 1e400 is beyond the range of a double, so the text is refused in parsing, before the version
  // is compared.
  EXPECT_EQ(importError(R"({"version":1e400})"), kSessionFileNotJson);
  // A deep value in an early field, with more keys after it in the same object and above.
  const SessionFile in =
      importText(R"({"version":1,"session":{"id":"s","extra":)" + deep + std::string(200000, ']') +
                 R"(,"title":"T"},"atoms":[],"skiaLinks":[]})");
  // "extra" is not a field the reader looks at, so its depth does no harm and the title after it
  // is still found.
  EXPECT_EQ(in.session.title, "T");
}

TEST_F(SessionFileTest, ReadFailurePassesThrough) {
  dialogs.answer(file("no-such-file.json"));
  try {
    base::runUntilComplete(importSession(dialogs, files));
    FAIL() << "expected a read failure";
  } catch (const SessionFileError&) {
    FAIL() << "a read failure is not a file check";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no-such-file.json"));
  }
}

}  // namespace
}  // namespace store
