/*
 * Tests full-text search from the SQL index up to the search store, against a real database.
 * SearchTest uses the fixture's `db` to save, edit, delete and search atoms, and reads the
 * statements recorded in `sql` to see whether the index was rebuilt. Tests of upgrades and damage
 * change the tables by raw SQL; several then open another Database on a fresh SqlService, which
 * stands for the next start of the program. SearchStoreTest adds a database behind GatedSql, whose
 * gates let a test choose when an answer arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/sql_service.h"
#include "store/database.h"
#include "store/search_store.h"
#include "store/stores_testing.h"

namespace store {
namespace {

using base::Json;
using namespace std::string_literals;

constexpr std::size_t kTenKilobytes = 10 * 1024;
// FTS5's command to build the index again from the atoms' text. rebuilt() compares whole
// statements, so this has to match the database's own text to the character, or the tests that
// expect no rebuild would prove nothing.
constexpr const char* kRebuild = "INSERT INTO atoms_fts (atoms_fts) VALUES ('rebuild')";

model::Atom note(std::string id, std::string title, std::string body, std::string session = "s1") {
  model::Atom a;
  a.id = std::move(id);
  a.session_id = std::move(session);
  a.timestamp = 1;
  a.title = std::move(title);
  a.body = std::move(body);
  return a;
}

// Flattens the groups in order, so comparing ids checks the ranking as well, though not where one
// session ends and the next begins.
std::vector<std::string> hitIds(const std::vector<SearchGroup>& groups) {
  std::vector<std::string> ids;
  for (const auto& group : groups) {
    for (const auto& hit : group.hits) ids.push_back(hit.atom_id);
  }
  return ids;
}

class SearchTest : public StoresFixture {
 protected:
  std::vector<std::string> found(const std::string& query) {
    return hitIds(run(db.searchAtoms(query)));
  }
  // The engine's own check, which also compares the index with the atoms' text.
  void expectIndexSound() {
    EXPECT_NO_THROW(exec("INSERT INTO atoms_fts (atoms_fts, rank) VALUES ('integrity-check', 1)"));
  }
  bool rebuilt() const {
    for (const auto& statement : sql.executed) {
      if (statement.query == kRebuild) return true;
    }
    return false;
  }
  void saveNotes() {
    // Chosen for the query tables: "q" holds quotes, brackets, a star and NEAR as plain text, "c"
    // has accents, and the body of "w" holds "and" and "note", which AND and NOT have to find.
    run(db.saveAtoms({note("w", "Hello world", "A note about the world and its oceans"),
                      note("q", "Quotes", R"(She said "yes" to NEAR(the end) * stars)"),
                      note("c", "Café crème", "Déjà vu")}));
  }
};

using Ids = std::vector<std::string>;

TEST_F(SearchTest, AnAtomIsFoundAsItIsSavedEditedDeletedUndoneAndRedone) {
  addSaved({note("a", "Quarterly report", "Revenue grew in the north")});
  EXPECT_EQ(found("revenue"), Ids{"a"});

  run(atoms.commitAtomEdit("a", "Quarterly report", "Costs fell in the south"));
  EXPECT_EQ(found("revenue"), Ids{});
  EXPECT_EQ(found("south"), Ids{"a"});

  atoms.deleteAtomWithDescendants("a");
  // The delete is not awaited, so its write has to finish before the index is searched.
  settle();
  EXPECT_EQ(found("south"), Ids{});
  EXPECT_EQ(found("quarterly"), Ids{});

  run(atoms.applySnapshot(*history.travel(-1)));  // the delete undone
  EXPECT_EQ(found("south"), Ids{"a"});
  run(atoms.applySnapshot(*history.travel(-1)));  // the edit undone
  EXPECT_EQ(found("south"), Ids{});
  EXPECT_EQ(found("revenue"), Ids{"a"});
  run(atoms.applySnapshot(*history.travel(1)));
  run(atoms.applySnapshot(*history.travel(1)));  // the delete again
  EXPECT_EQ(found("south"), Ids{});
  EXPECT_EQ(found("quarterly"), Ids{});
  expectIndexSound();
  EXPECT_FALSE(rebuilt()) << "the triggers alone kept the index in step";
}

TEST_F(SearchTest, MovesColoursAndMarksLeaveTheIndexAloneAndDeletingASessionEmptiesIt) {
  addSession("s2");
  run(db.saveAtoms(
      {note("a", "Kept", "Lighthouse keeper"), note("b", "Gone", "Lighthouse", "s2")}));
  // These three write to the atom's row without touching its title or body, so its words stay
  // findable and the index still agrees with the rows.
  run(db.saveAtomPosition("a", 5, 6));
  run(db.saveAtomColor("a", "red"));
  run(db.markChildrenParsed("a"));
  EXPECT_EQ(found("lighthouse"), (Ids{"b", "a"}));

  run(db.deleteSession("s2"));
  EXPECT_EQ(found("lighthouse"), Ids{"a"});
  expectIndexSound();
  EXPECT_FALSE(rebuilt());
}

TEST_F(SearchTest, WordsAreFoundWhateverTheirCaseAndDiacriticsAndByTheirStart) {
  saveNotes();
  struct Case {
    const char* query;
    Ids expected;
  };
  // Two letters or more match the start of a word ("wor"), a single letter only a whole word.
  // "Hello-world" is found because its parts stand side by side in the title of "w"; of
  // "crème-brûlée" only the first part occurs.
  const Case cases[] = {
      {"wörld", {"w"}},
      {"WORLD", {"w"}},
      {"cafe", {"c"}},
      {"CAFÉ", {"c"}},
      {"deja vu", {"c"}},
      {"wor", {"w"}},
      {"oceans hello", {"w"}},  // every word, in any order, title or body
      {"oceans zebra", {}},
      {"w", {}},  // one letter is a whole word, not the start of every word
      {"vu", {"c"}},
      {"crème-brûlée", {}},  // a word with a hyphen is the phrase of its parts
      {"Hello-world", {"w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(found(c.query), c.expected);
  }
}

TEST_F(SearchTest, TypedTextIsNeverReadAsQuerySyntax) {
  saveNotes();
  struct Case {
    std::string query;
    Ids expected;
  };
  const std::string longQuery = [] {
    std::string text;
    while (text.size() < kTenKilobytes) text += "world ";
    return text;
  }();
  // The opposite of longQuery: no word repeats, so each stays a term of its own. The closing "x"
  // keeps one word from being the start of another, as "w1" would be of "w10".
  std::string distinctWords;
  for (int i = 0; distinctWords.size() < kTenKilobytes; ++i) {
    distinctWords += "w" + std::to_string(i) + "x ";
  }
  // The results tell words from syntax: read as an operator, OR would let "world OR zebra" find
  // "w", while as three required words it finds nothing. The NUL case needs its "s" suffix,
  // without which the text would end after "hello".
  const Case cases[] = {
      {"\"", {}},
      {"\"\"", {}},
      {"\"yes", {"q"}},
      {"\"yes\"", {"q"}},
      {"AND", {"w"}},  // the word "and" of the body
      {"world AND", {"w"}},
      {"OR", {}},
      {"world OR zebra", {}},
      {"NOT", {"w"}},  // "note"
      {"world NOT oceans", {"w"}},
      {"NEAR(", {"q"}},
      {"NEAR(world oceans)", {}},
      {"*", {}},
      {"wor*", {"w"}},
      {"-oceans", {"w"}},
      {"^hello", {"w"}},
      {"title:quotes", {}},  // a phrase "title quotes", not a column filter
      {"{title}: world", {}},
      {"(", {}},
      {"world)", {"w"}},
      {"+", {}},
      {longQuery, {"w"}},
      {distinctWords, {}},
      {std::string(kTenKilobytes, 'x'), {}},
      {"\xff\xfe", {}},
      {"\xffworld", {"w"}},
      {"wor\xc3", {"w"}},
      {"\xed\xa0\x80 hello", {"w"}},  // an encoded surrogate
      {"hello\0world"s, {"w"}},
      {"\tworld\n", {"w"}},
      {"🌍 world", {"w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    std::vector<SearchGroup> groups;
    ASSERT_NO_THROW(groups = run(db.searchAtoms(c.query)));
    EXPECT_EQ(hitIds(groups), c.expected);
  }
}

TEST_F(SearchTest, TheExpressionQuotesEveryWordOnce) {
  // Inner quotes are doubled inside the quoted term, the star asks for words that start with it,
  // the one-letter "a" gets none, and the second "world" is dropped.
  EXPECT_EQ(searchExpression("  world  \"yes\" a world "), R"("world"* """yes"""* "a")");
  EXPECT_EQ(searchExpression("NEAR( * \" ()"), R"("NEAR("*)");
  EXPECT_EQ(searchExpression(" \t\n"), "");
  // Two bytes but one letter: whether a term gets the star depends on its characters, not its
  // bytes.
  EXPECT_EQ(searchExpression("é"), R"("é")");
  EXPECT_EQ(searchExpression("\xff"), R"("�")");
}

TEST_F(SearchTest, HitsAreGroupedBySessionWithTheMatchingWordsMarked) {
  Session second;
  second.id = "s2";
  second.title = "Travel notes";
  second.created_at = 10;
  second.updated_at = 1'700'000'000'000;
  run(db.saveSession(second));
  // Saved in an order unlike the expected one, so the order of the answer has to come from
  // ranking: title2, title1, body1.
  run(db.saveAtoms({note("body1", "First", "The harbour at dawn"),
                    note("title2", "Harbour", "Stone", "s2"),
                    note("title1", "Harbour lights", "", "s1"),
                    note("none", "Unrelated", "Nothing here", "s2")}));

  auto groups = run(db.searchAtoms("harb"));
  ASSERT_EQ(groups.size(), 2u);
  // Title hits rank first, so the session of the best one leads.
  EXPECT_EQ(groups[0].session_id, "s2");
  EXPECT_EQ(groups[0].session_title, "Travel notes");
  EXPECT_EQ(groups[0].session_updated_at, 1'700'000'000'000);
  ASSERT_EQ(groups[0].hits.size(), 1u);
  EXPECT_EQ(groups[0].hits[0].atom_id, "title2");
  // The whole word is marked although only "harb" was typed.
  EXPECT_EQ(groups[0].hits[0].title, (std::vector<TextRun>{{"Harbour", true}}));
  EXPECT_EQ(groups[0].hits[0].snippet, (std::vector<TextRun>{{"Stone", false}}));

  EXPECT_EQ(groups[1].session_id, "s1");
  EXPECT_EQ(groups[1].session_title, "Session s1");
  ASSERT_EQ(groups[1].hits.size(), 2u);
  EXPECT_EQ(groups[1].hits[0].atom_id, "title1");
  EXPECT_EQ(groups[1].hits[0].title, (std::vector<TextRun>{{"Harbour", true}, {" lights", false}}));
  EXPECT_TRUE(groups[1].hits[0].snippet.empty());
  EXPECT_EQ(groups[1].hits[1].atom_id, "body1");
  EXPECT_EQ(groups[1].hits[1].title, (std::vector<TextRun>{{"First", false}}));
  EXPECT_EQ(groups[1].hits[1].snippet,
            (std::vector<TextRun>{{"The ", false}, {"harbour", true}, {" at dawn", false}}));
}

TEST_F(SearchTest, ALongBodyGivesASnippetAroundTheMatchAndInvalidTextIsRepaired) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "filler ";
  // The match sits between 1,400 bytes of filler on either side, so the snippet has to be cut at
  // both ends, and the invalid byte beside it has to be replaced within the cut text.
  body += "needle \xff in the middle ";
  for (int i = 0; i < 200; ++i) body += "filler ";
  run(db.saveAtoms({note("long", "Bad \xfe title needle", body)}));

  auto groups = run(db.searchAtoms("needle"));
  ASSERT_EQ(groups.size(), 1u);
  const auto& hit = groups[0].hits.at(0);
  EXPECT_EQ(hit.title,
            (std::vector<TextRun>{{"Bad \xEF\xBF\xBD title ", false}, {"needle", true}}));
  // Marking splits the snippet into runs, so they are joined before looking for text that crosses
  // from the marked word into the next run.
  std::string snippet;
  for (const auto& run : hit.snippet) snippet += run.text;
  EXPECT_LT(snippet.size(), 200u);
  EXPECT_TRUE(snippet.starts_with("…")) << snippet;
  EXPECT_TRUE(snippet.ends_with("…")) << snippet;
  EXPECT_NE(snippet.find("needle \xEF\xBF\xBD in"), std::string::npos) << snippet;
}

TEST_F(SearchTest, AnswersAtMostTheLimitRankingTheNewestMatchesOfACommonWord) {
  // The oldest holds the word in its title and would rank first among all matches.
  std::vector<model::Atom> many{note("oldest", "Common", "")};
  // With "newest" these make kSearchCandidates + 11 matches later than "oldest", which pushes it
  // out of the set that gets ranked, however well it would rank.
  for (std::size_t i = 0; i < kSearchCandidates + 10; ++i) {
    many.push_back(note("n" + std::to_string(i), "Other", "a common word"));
  }
  many.push_back(note("newest", "Common", ""));
  // All atoms here share one timestamp; being newer means coming later in this batch.
  run(db.saveAtoms(many));

  auto ids = found("common");
  EXPECT_EQ(ids.size(), kSearchLimit);
  EXPECT_EQ(ids.front(), "newest");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "oldest"), 0);
  EXPECT_EQ(hitIds(run(db.searchAtoms("common", 7))).size(), 7u);
}

TEST_F(SearchTest, ADatabaseMadeWithoutTheIndexGetsItOnItsFirstOpeningOnly) {
  // What an earlier version left: the tables and their rows, no index.
  exec("DROP TABLE atoms_fts");
  // Dropping the index table leaves the triggers on atoms in place, and the insert below would
  // then fail on the missing table.
  for (const char* trigger : {"atoms_fts_insert", "atoms_fts_delete", "atoms_fts_update"}) {
    exec("DROP TRIGGER "s + trigger);
  }
  exec(
      "INSERT INTO atoms (id, title, body, session_id, timestamp) VALUES ('old', 'Old map', "
      "'Coastline of Brittany', 's1', 1)");

  // Nothing opens the database explicitly: the first search does, and that opening builds the
  // index from the rows it finds.
  platform::SqlService nextStart;
  RecordingSql recorder(nextStart);
  Database reopened(recorder);
  EXPECT_EQ(hitIds(run(reopened.searchAtoms("brittany"))), Ids{"old"});
  expectIndexSound();

  platform::SqlService thirdStart;
  RecordingSql again(thirdStart);
  Database third(again);
  EXPECT_EQ(hitIds(run(third.searchAtoms("coast"))), Ids{"old"});
  for (const auto& statement : again.executed) EXPECT_NE(statement.query, kRebuild);
}

TEST_F(SearchTest, WritesOfAnOlderVersionAreCaughtUpAtTheNextOpening) {
  run(db.saveAtoms({note("a", "Before", "Original words"), note("b", "Other", "Text")}));
  {
    // An older version: its own connection, without recursive triggers, and its statements.
    platform::SqlService older;
    run(older.load(kConnectionName));
    // The same id as the saved "a", so the insert replaces that row. SQLite fires delete triggers
    // for a replaced row only with recursive triggers on, so on this connection the old words stay
    // in the index.
    model::Atom replaced = note("a", "After", "Rewritten words");
    run(older.execute(kConnectionName, atomInsertStatement(1),
                      Json::array({replaced.id, replaced.title, replaced.body, nullptr, "s1", 2, 0,
                                   0, "", 0, nullptr, nullptr, nullptr})));
    run(older.execute(kConnectionName, atomDeleteStatement(1), Json::array({"b"})));
    run(older.execute(kConnectionName, "UPDATE atoms SET x = $1, y = $2 WHERE id = $3",
                      Json::array({1, 2, "a"})));
  }
  platform::SqlService nextStart;
  Database reopened(nextStart);
  EXPECT_EQ(hitIds(run(reopened.searchAtoms("rewritten"))), Ids{"a"});
  EXPECT_TRUE(run(reopened.searchAtoms("original")).empty());
  EXPECT_TRUE(run(reopened.searchAtoms("text")).empty());
  expectIndexSound();
}

TEST_F(SearchTest, AMissingTriggerIsMadeAgainAndTheIndexRebuilt) {
  run(db.saveAtoms({note("a", "Title", "First text")}));
  exec("DROP TRIGGER atoms_fts_update");
  // No trigger sees this update, so the index still holds "First text" until the next opening.
  exec("UPDATE atoms SET body = 'Second text' WHERE id = 'a'");

  platform::SqlService nextStart;
  Database reopened(nextStart);
  EXPECT_EQ(hitIds(run(reopened.searchAtoms("second"))), Ids{"a"});
  EXPECT_TRUE(run(reopened.searchAtoms("first")).empty());
  // Shows that the index follows writes again, not just that the rebuild read the rows once.
  run(reopened.saveAtoms({note("a", "Title", "Third text")}));
  EXPECT_EQ(hitIds(run(reopened.searchAtoms("third"))), Ids{"a"});
  expectIndexSound();
}

TEST_F(SearchTest, ABrokenIndexIsRebuiltWhenASearchFailsAndTheSearchAnswers) {
  saveNotes();
  exec("DELETE FROM atoms_fts_data WHERE id = 10");  // the index's structure record
  // Forgets the statements so far, so that rebuilt() tells of the next search alone.
  sql.executed.clear();
  EXPECT_EQ(found("hello"), Ids{"w"});
  EXPECT_TRUE(rebuilt());
  expectIndexSound();
}

// Saves stay cheap only while the index merges its many small segments sixteen at a time,
// a setting of the table that a rebuild would lose with the table it drops.
TEST_F(SearchTest, TheIndexKeepsItsMergeWidthWhenMadeLeftByAnEarlierBuildOrRebuilt) {
  // Reads the table in which FTS5 keeps its settings; 0 stands for no such row.
  const auto mergeWidth = [&] {
    auto found = rows("SELECT v FROM atoms_fts_config WHERE k = 'automerge'");
    return found.empty() ? 0 : found.at(0).at("v").get<int>();
  };
  saveNotes();
  EXPECT_EQ(mergeWidth(), 16);

  exec("DELETE FROM atoms_fts_config WHERE k = 'automerge'");  // made before the setting
  {
    platform::SqlService nextStart;
    Database reopened(nextStart);
    run(reopened.openDatabase());
  }
  EXPECT_EQ(mergeWidth(), 16);

  exec("DELETE FROM atoms_fts_data WHERE id = 10");
  sql.executed.clear();
  EXPECT_EQ(found("hello"), Ids{"w"});
  // An ASSERT, because without a rebuild the width checked next would still be the one set by the
  // opening.
  ASSERT_TRUE(rebuilt());
  EXPECT_EQ(mergeWidth(), 16);
}

TEST_F(SearchTest, AFailureTheIndexDoesNotExplainIsPassedOn) {
  saveNotes();
  // Breaks the query outside the index, where a rebuild could not help, so the error has to reach
  // the caller unchanged.
  exec("ALTER TABLE sessions RENAME TO sessions_gone");
  std::string error;
  try {
    run(db.searchAtoms("hello"));
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "no such table: sessions");
  EXPECT_FALSE(rebuilt());
}

// Holds every select back while `holding`, until the test releases it, so that a test
// decides the order in which answers arrive.
class GatedSql final : public base::Sql {
 public:
  explicit GatedSql(base::Sql& inner) : inner_(inner) {}

  base::Task<std::string> load(std::string db) override { return inner_.load(std::move(db)); }
  base::Task<base::SqlExecResult> execute(std::string db, std::string query, Json values) override {
    return inner_.execute(std::move(db), std::move(query), std::move(values));
  }
  base::Task<void> transaction(std::string db,
                               std::vector<base::SqlStatement> statements) override {
    return inner_.transaction(std::move(db), std::move(statements));
  }
  base::Task<std::vector<base::SqlRow>> select(std::string db, std::string query,
                                               Json values) override {
    auto inner = inner_.select(std::move(db), std::move(query), std::move(values));
    if (!holding) return inner;
    // One gate for each held select, in the order they are issued, which is how the tests address
    // them.
    gates.emplace_back();
    return after(gates.back(), std::move(inner));
  }

  bool holding = false;
  std::vector<base::OneShot<void>> gates;

 private:
  // The gate is taken by value: a later select may grow `gates` and move its elements while this
  // coroutine waits, and a reference would dangle. The copies share one state, so setValue() on
  // the element in the vector wakes this one.
  static base::Task<std::vector<base::SqlRow>> after(base::OneShot<void> gate,
                                                     base::Task<std::vector<base::SqlRow>> inner) {
    co_await gate;
    co_return co_await std::move(inner);
  }

  base::Sql& inner_;
};

class SearchStoreTest : public SearchTest {
 protected:
  SearchStoreTest() {
    // Opened while nothing is held, so that selects made by the opening do not take up a gate.
    run(gatedDb.openDatabase());
    saveNotes();
  }
  // Starts a search and raises `done` when it has finished.
  void start(std::string query, bool& done) {
    // The lambda captures nothing and takes what it needs as parameters: the lambda object is gone
    // once this statement ends, while parameters live in the coroutine's frame. `done` is passed
    // by reference, so it must outlive the search; the tests wait for it before they return.
    base::spawn(
        [](SearchStore& store, std::string text, bool& flag) -> base::Task<void> {
          co_await store.search(std::move(text));
          flag = true;
        }(search, std::move(query), done),
        "[test] search");
  }
  // Turns the interface loop so that the search can go on; with its gate left shut this would not
  // return.
  void waitFor(const bool& done) {
    while (!done) base::iterateInterfaceLoop(true);
  }

  // The order matters: each of these members borrows the one before it, and they are destroyed
  // from the last to the first.
  GatedSql gated{service};
  Database gatedDb{gated};
  SearchStore search{gatedDb};
};

TEST_F(SearchStoreTest, AnAnswerForEarlierTextNeverReplacesTheLatest) {
  gated.holding = true;
  bool firstDone = false, secondDone = false;
  start("hello", firstDone);
  start("quotes", secondDone);
  // Both searches have reached their select without a turn of the loop: start() runs each up to
  // its gate.
  ASSERT_EQ(gated.gates.size(), 2u);
  EXPECT_EQ(search.query(), "quotes");
  EXPECT_TRUE(search.searching());

  gated.gates[1].setValue();
  waitFor(secondDone);
  EXPECT_FALSE(search.searching());
  EXPECT_EQ(hitIds(search.results()), Ids{"q"});

  gated.gates[0].setValue();
  waitFor(firstDone);
  // Without the generation check this would be "w", the late answer for "hello".
  EXPECT_EQ(hitIds(search.results()), Ids{"q"});
  EXPECT_EQ(search.query(), "quotes");
}

TEST_F(SearchStoreTest, ResultsStayWhileNewerTextIsSearchedAndTextWithoutAWordClearsThem) {
  run(search.search("hello"));
  EXPECT_EQ(hitIds(search.results()), Ids{"w"});
  EXPECT_FALSE(search.nothingFound());

  gated.holding = true;
  bool done = false;
  start("hello wor", done);
  EXPECT_TRUE(search.searching());
  EXPECT_EQ(hitIds(search.results()), Ids{"w"}) << "kept until the answer";
  EXPECT_FALSE(search.nothingFound());
  gated.gates.at(0).setValue();
  waitFor(done);

  int notified = 0;
  auto subscription = search.subscribe([&] { ++notified; });
  // Selects are still held, so a query sent for this text would show up as a second gate.
  run(search.search(" \" * "));
  EXPECT_EQ(gated.gates.size(), 1u) << "no query for text without a word";
  EXPECT_TRUE(search.results().empty());
  EXPECT_FALSE(search.searching());
  EXPECT_FALSE(search.nothingFound());
  // The search ends right after clearing the results, so there is no second notification for an
  // answer.
  EXPECT_EQ(notified, 1);
}

TEST_F(SearchStoreTest, NothingFoundAndFailuresAreTold) {
  run(search.search("zebra"));
  EXPECT_TRUE(search.nothingFound());

  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  exec("ALTER TABLE sessions RENAME TO sessions_gone");
  run(search.search("hello"));
  // Reset before the checks: the sink refers to the local `lines`, and a failed ASSERT leaves the
  // function at once.
  base::setLogSinkForTesting({});
  EXPECT_TRUE(search.results().empty());
  EXPECT_FALSE(search.searching());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[korvi:db] searchAtoms no such table: sessions");

  search.clear();
  EXPECT_EQ(search.query(), "");
  EXPECT_FALSE(search.nothingFound());
}

}  // namespace
}  // namespace store
