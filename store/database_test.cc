/*
 * Exercises Database against a real SQLite file: a test calls its operations through `run`, then
 * compares the records that load back, the cells `rows` reads from the tables, or the statements
 * the recording service `sql` has noted. `exec` brings about states that Database itself does not
 * write, such as an old table layout or a trigger that refuses a delete. Atoms need their session
 * row stored first, since a foreign key ties them to it. Tests that count statements call `open()`
 * and then `sql.forget()`, so that the set-up's own statements are left out. Those about a second
 * program start build another service and Database over the same file.
 */
#include "store/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/database_testing.h"
#include "store/demo.h"

namespace store {
namespace {

using base::Json;

// The fixed times 1000 and 2000 let a loaded record be compared whole. Fields not set here keep
// the defaults of Session, and a test overrides those it is about.
Session session(std::string id, std::string title = "A session") {
  Session s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.created_at = 1000;
  s.updated_at = 2000;
  return s;
}

// A save succeeds only if `sessionId` names a stored session. The timestamp decides the place in
// loadAtoms, which answers the oldest first.
model::Atom atom(std::string id, std::string sessionId, std::int64_t timestamp = 1) {
  model::Atom a;
  a.id = std::move(id);
  // Reads `a.id`, because the parameter `id` has already been moved from.
  a.title = "Title " + a.id;
  a.body = "Body";
  a.session_id = std::move(sessionId);
  a.timestamp = timestamp;
  return a;
}

// Gives distinct ids, atom-0 to atom-(count-1); a repeated id would replace the earlier row and
// make counts too low. Each timestamp equals the index, so the atoms load in the order they were
// made.
std::vector<model::Atom> atoms(std::size_t count, const std::string& sessionId) {
  std::vector<model::Atom> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(atom("atom-" + std::to_string(i), sessionId, static_cast<std::int64_t>(i)));
  }
  return list;
}

// Runs the task to its end and answers the text of the exception it threw. Success answers "no
// error", so a test that expects a failure shows a readable mismatch instead of passing. The
// task's own result is dropped.
template <typename T>
std::string failureOf(base::Task<T> task) {
  try {
    base::runUntilComplete(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class DatabaseTest : public DatabaseFixture {
 protected:
  // The table name becomes part of the statement text, since SQL cannot bind a table name as a
  // parameter. The count comes straight from the table, without Database's mapping.
  std::int64_t count(const std::string& table) {
    return rows("SELECT count(*) AS c FROM " + table)[0]["c"].get<std::int64_t>();
  }
};

// 41 atoms are one more than a batch holds: the first statement takes 40 rows of 13 columns, 520
// parameters, and the second takes the one row left, 13 parameters.
TEST_F(DatabaseTest, SavesAtomsFortyPerStatementWithNumberingRestartingPerBatch) {
  open();
  run(db.saveSession(session("s")));
  // Drops the statements of the set-up and of the session save, so that index 0 below is the first
  // atom batch.
  sql.forget();
  run(db.saveAtoms(atoms(41, "s")));

  ASSERT_EQ(sql.executed.size(), 2u);
  EXPECT_EQ(sql.transactions.size(), 1u) << "one call, one transaction";
  const std::string head =
      "INSERT OR REPLACE INTO atoms (id, title, body, parent_id, session_id, timestamp, noise, "
      "depth, raw_content, children_parsed, x, y, color) VALUES ";
  const auto& first = sql.executed[0];
  // The second row starts at $14, as the first uses $1 to $13.
  EXPECT_TRUE(first.query.starts_with(head + "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
                                             "$12, $13), ($14, $15,"));
  EXPECT_TRUE(first.query.ends_with("$518, $519, $520)"));
  EXPECT_EQ(first.values.size(), 520u);
  EXPECT_EQ(sql.executed[1].query,
            head + "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)");
  EXPECT_EQ(sql.executed[1].values.size(), 13u);
  // The id is the first column, so value 0 of the second statement shows that the batch begins
  // with the 41st atom and none was skipped or sent twice.
  EXPECT_EQ(sql.executed[1].values[0], "atom-40");
  EXPECT_EQ(count("atoms"), 41);
}

// 1001 ids split into 500, 500 and 1. Of the 1002 stored atoms, atom-1001 is not in the list and
// must be the only one left.
TEST_F(DatabaseTest, DeletesAtomsFiveHundredIdsPerStatement) {
  open();
  run(db.saveSession(session("s")));
  run(db.saveAtoms(atoms(1002, "s")));
  std::vector<std::string> ids;
  for (int i = 0; i < 1001; ++i) ids.push_back("atom-" + std::to_string(i));
  sql.forget();
  run(db.deleteAtoms(ids));

  ASSERT_EQ(sql.executed.size(), 3u);
  EXPECT_EQ(sql.transactions.size(), 1u);
  EXPECT_EQ(sql.executed[0].values.size(), 500u);
  EXPECT_TRUE(sql.executed[0].query.starts_with("DELETE FROM atoms WHERE id IN ($1, $2, "));
  EXPECT_TRUE(sql.executed[0].query.ends_with(", $499, $500)"));
  EXPECT_EQ(sql.executed[1].values.size(), 500u);
  EXPECT_EQ(sql.executed[2].query, "DELETE FROM atoms WHERE id IN ($1)");
  EXPECT_EQ(sql.executed[2].values, Json::array({"atom-1000"}));
  auto left = run(db.loadAtoms("s"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "atom-1001");
}

// There is no `open()` here: zero loads prove that an empty list returns before the database is
// opened.
TEST_F(DatabaseTest, EmptyListsIssueNothingAndDoNotOpen) {
  run(db.saveAtoms({}));
  run(db.deleteAtoms({}));
  EXPECT_EQ(sql.loads, 0);
  EXPECT_TRUE(sql.executed.empty());
}

// `full` fills the optional fields and `bare` leaves them absent, so both sides of the mapping are
// covered. `bare` is saved second but has the smaller timestamp, 1 against 5, and therefore loads
// at index 0.
TEST_F(DatabaseTest, AtomsRoundTripWithTheirMapping) {
  run(db.saveSession(session("s")));
  model::Atom full = atom("full", "s", 5);
  full.parent_id = "root";
  full.noise = true;
  full.depth = 2;
  full.raw_content = "<h2>raw</h2>";
  full.children_parsed = true;
  full.x = 12.5;
  full.y = -40;
  full.color = "#ff0000";
  model::Atom bare = atom("bare", "s", 1);
  bare.relevant = true;  // in memory only
  bare.unstructured = true;
  run(db.saveAtoms({full, bare}));

  auto loaded = run(db.loadAtoms("s"));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1], full);
  // Oldest first; no position, colour or in-memory flags after a load.
  EXPECT_EQ(loaded[0].id, "bare");
  EXPECT_FALSE(loaded[0].x.has_value());
  EXPECT_FALSE(loaded[0].y.has_value());
  EXPECT_FALSE(loaded[0].color.has_value());
  EXPECT_FALSE(loaded[0].parent_id.has_value());
  EXPECT_FALSE(loaded[0].relevant);
  EXPECT_FALSE(loaded[0].unstructured);
  // Reads the raw cells to show that flags are stored as the integer 1, which the mapped record
  // would hide.
  auto stored = rows("SELECT noise, children_parsed, x FROM atoms WHERE id = 'full'")[0];
  EXPECT_EQ(stored["noise"], 1);
  EXPECT_EQ(stored["children_parsed"], 1);
}

TEST_F(DatabaseTest, SingleColumnUpdates) {
  run(db.saveSession(session("s")));
  run(db.saveAtoms({atom("a", "s")}));
  run(db.saveAtomPosition("a", 10, 20.5));
  run(db.saveAtomColor("a", "rgb(1, 2, 3)"));
  run(db.markChildrenParsed("a"));
  auto loaded = run(db.loadAtoms("s"))[0];
  EXPECT_EQ(loaded.x, 10);
  EXPECT_EQ(loaded.y, 20.5);
  EXPECT_EQ(loaded.color, "rgb(1, 2, 3)");
  EXPECT_TRUE(loaded.children_parsed);
  // No colour must clear the column again, not leave the earlier value in place.
  run(db.saveAtomColor("a", std::nullopt));
  EXPECT_FALSE(run(db.loadAtoms("s"))[0].color.has_value());
}

// Guards the in-place overwrite. A statement that replaced the row by deleting and inserting it
// would set off the cascade and lose the three atoms.
TEST_F(DatabaseTest, SavingAnExistingSessionKeepsItsAtoms) {
  run(db.saveSession(session("s", "Before")));
  run(db.saveAtoms(atoms(3, "s")));
  Session renamed = session("s", "After");
  renamed.pinned = true;
  renamed.token_count = 42;
  renamed.origin = SessionOrigin::kExtension;
  renamed.query = "why?";
  renamed.url = "https://example.org/";
  renamed.subtitle = "Root";
  renamed.updated_at = 3000;
  run(db.saveSession(renamed));

  EXPECT_EQ(run(db.loadAtoms("s")).size(), 3u);
  auto sessions = run(db.loadSessions());
  ASSERT_EQ(sessions.size(), 1u);
  // Comparing the whole record catches a column left out of the overwrite; only the id and
  // `created_at` are the same before and after.
  EXPECT_EQ(sessions[0], renamed);
}

TEST_F(DatabaseTest, IdleCompletesOnceEveryWriteIssuedIsInTheFile) {
  run(db.idle());  // nothing issued, nothing opened
  run(db.saveSession(session("s")));
  // Started without waiting: two units of the write chain, and a write beside the chain.
  base::BackgroundWork background;
  // 5000 atoms make 125 statements of 40 rows. The colour change is the next unit of the chain, so
  // it finds atom-4999 stored; run earlier, it would match no row and be lost without an error.
  background.start(db.writes().inTurn(db.saveAtoms(atoms(5000, "s"))), "[korvi:db] saveAtoms");
  background.start(db.writes().inTurn(db.saveAtomColor("atom-4999", "#ff0000")),
                   "[korvi:db] saveAtomColor");
  // This write is not part of the chain, so waiting for the chain alone would not cover it.
  background.start(db.saveSession(session("s", "Renamed")), "[korvi:db] saveSession");
  run(db.idle());
  const auto stored = rows("SELECT count(*) AS c FROM atoms WHERE session_id = 's'");
  EXPECT_EQ(stored.at(0)["c"], 5000);
  EXPECT_EQ(rows("SELECT color FROM atoms WHERE id = 'atom-4999'").at(0)["color"], "#ff0000");
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = 's'").at(0)["title"], "Renamed");
  // That the writes are in the file does not mean the started tasks have finished, so these are
  // awaited before `background` goes out of scope.
  run(background.idle());
}

// A missing origin is replaced by the default on its way into the table, whereas a missing query
// stays NULL.
TEST_F(DatabaseTest, SessionDefaultsAndNullOrigin) {
  Session plain = session("plain");
  plain.origin = base::Choice<SessionOrigin>::fromText("");  // a record without an origin
  run(db.saveSession(plain));
  auto stored = rows("SELECT token_count, origin, query FROM sessions")[0];
  EXPECT_EQ(stored["token_count"], 0);
  EXPECT_EQ(stored["origin"], "internal");
  EXPECT_TRUE(stored["query"].is_null());
}

TEST_F(DatabaseTest, AnOriginOfAnotherVersionIsKeptAsStored) {
  Session other = session("other");
  other.origin = base::Choice<SessionOrigin>::fromText("web");
  run(db.saveSession(other));
  auto loaded = run(db.loadSessions());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_NE(loaded[0].origin, SessionOrigin::kInternal);
  EXPECT_NE(loaded[0].origin, SessionOrigin::kExtension);
  // Saving the loaded record again is the real check: had loading turned the unknown text into a
  // known origin, this save would overwrite "web" with it.
  run(db.saveSession(loaded[0]));
  EXPECT_EQ(rows("SELECT origin FROM sessions")[0]["origin"], "web");
}

// c is pinned and comes before b although its time is older, 20 against 30. a and d tie at 10 and
// keep the order in which they were saved.
TEST_F(DatabaseTest, SessionsComePinnedFirstThenNewestThenInStorageOrder) {
  Session a = session("a"), b = session("b"), c = session("c"), d = session("d");
  a.updated_at = 10;
  b.updated_at = 30;
  c.updated_at = 20;
  c.pinned = true;
  d.updated_at = 10;
  for (const auto& s : {a, b, c, d}) run(db.saveSession(s));
  std::vector<std::string> order;
  for (const auto& s : run(db.loadSessions())) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "d"}));
}

// The atoms go with the session through the cascade, but the link row stays even though both atoms
// it names are gone.
TEST_F(DatabaseTest, DeletingASessionRemovesItsAtomsButNotItsLinks) {
  run(db.saveSession(session("s")));
  run(db.saveAtoms(atoms(2, "s")));
  run(db.saveSkiaLink({"l", "atom-0", "atom-1", "s", std::nullopt}));
  run(db.deleteSession("s"));
  EXPECT_EQ(count("atoms"), 0);
  EXPECT_EQ(run(db.loadSkiaLinks("s")).size(), 1u);
  run(db.deleteSkiaLinks("s"));
  EXPECT_TRUE(run(db.loadSkiaLinks("s")).empty());
}

// Neither the session nor the atoms named here are stored, and the saves still succeed: unlike
// atoms, links are not held to existing rows.
TEST_F(DatabaseTest, LinksAndTheirNotes) {
  run(db.saveSkiaLink({"l1", "a", "b", "s", "first note"}));
  run(db.saveSkiaLink({"l2", "b", "c", "s", std::nullopt}));
  run(db.updateSkiaLinkNote("l1", ""));
  EXPECT_TRUE(rows("SELECT note FROM skia_links WHERE id = 'l1'")[0]["note"].is_null());
  run(db.updateSkiaLinkNote("l2", "kept"));
  auto links = run(db.loadSkiaLinks("s"));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (SkiaLink{"l1", "a", "b", "s", std::nullopt}));
  EXPECT_EQ(links[1], (SkiaLink{"l2", "b", "c", "s", "kept"}));
  run(db.deleteSkiaLink("l1"));
  EXPECT_EQ(run(db.loadSkiaLinks("s")).size(), 1u);
}

TEST_F(DatabaseTest, AFailedWriteCarriesSqliteTextAndStoresNothingOfItsCall) {
  run(db.saveSession(session("s")));
  auto list = atoms(81, "s");
  // Index 80 is the 81st atom and sits alone in the third batch (40, 40, 1), so two batches have
  // been carried out when the foreign key fails.
  list[80].session_id = "missing";
  EXPECT_EQ(failureOf(db.saveAtoms(list)), "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("atoms"), 0) << "the two batches before the failing one are not kept";

  run(db.saveAtoms(atoms(3, "s")));
  // The first chunk deletes atom-1, the second is refused.
  std::vector<std::string> ids(DELETE_CHUNK, "atom-1");
  // The list already holds 500 ids, so this one is the 501st and falls into the second statement.
  ids.push_back("atom-0");
  // The trigger makes SQLite refuse to delete atom-0, and the text given to RAISE becomes the
  // error that the operation fails with.
  exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON atoms WHEN old.id = 'atom-0' BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(failureOf(db.deleteAtoms(ids)), "refused");
  EXPECT_EQ(count("atoms"), 3) << "the first chunk's delete is undone";
}

TEST_F(DatabaseTest, ATransactionGathersSeveralWritesIntoOne) {
  open();
  Transaction writes;
  EXPECT_TRUE(writes.empty());
  writes.saveSession(session("s"));
  writes.saveAtoms(atoms(2, "s"));
  writes.markChildrenParsed("atom-0");
  writes.saveSkiaLink(SkiaLink{"l", "atom-0", "atom-1", "s", "note"});
  run(db.commit(std::move(writes)));
  ASSERT_EQ(sql.transactions.size(), 1u);
  // One statement for each of the four calls, as two atoms fit into one batch.
  EXPECT_EQ(sql.transactions[0].size(), 4u);
  EXPECT_EQ(run(db.loadAtoms("s")).size(), 2u);
  EXPECT_TRUE(run(db.loadAtoms("s"))[0].children_parsed);
  EXPECT_EQ(run(db.loadSkiaLinks("s")).size(), 1u);

  // A failure anywhere takes the whole of it back.
  Transaction failing;
  failing.deleteAtoms({"atom-0"});
  failing.deleteSkiaLinks("s");
  // The failing insert comes last, so both deletes have already run and must be undone.
  failing.saveAtoms({atom("orphan", "missing")});
  EXPECT_EQ(failureOf(db.commit(std::move(failing))), "FOREIGN KEY constraint failed");
  EXPECT_EQ(run(db.loadAtoms("s")).size(), 2u);
  EXPECT_EQ(run(db.loadSkiaLinks("s")).size(), 1u);
}

// The tables are made by hand before the first opening, so the set-up meets them as they are and
// has to add the missing columns without losing rows.
TEST_F(DatabaseTest, MigratesADatabaseOfAnEarlierVersion) {
  // The earliest layout: no subtitle, no colour, no link notes, and an origin that may be NULL.
  exec(
      "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT "
      "NULL, updated_at INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, token_count "
      "INTEGER NOT NULL DEFAULT 0, origin TEXT)");
  exec(
      "CREATE TABLE atoms (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL, "
      "parent_id TEXT, session_id TEXT NOT NULL, timestamp INTEGER NOT NULL, noise INTEGER NOT "
      "NULL DEFAULT 0, FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE)");
  exec(
      "CREATE TABLE skia_links (id TEXT PRIMARY KEY, from_id TEXT NOT NULL, to_id TEXT NOT "
      "NULL, session_id TEXT NOT NULL)");
  exec(
      "INSERT INTO sessions (id, title, created_at, updated_at, origin) VALUES ('old', 'Old', "
      "1, 2, NULL)");
  exec(
      "INSERT INTO atoms (id, title, body, session_id, timestamp) VALUES ('a', 'A', 'B', 'old', "
      "3)");
  // Without a column list the insert needs exactly the four columns of the old layout, so it has
  // to run before the opening adds the note.
  exec("INSERT INTO skia_links VALUES ('l', 'a', 'a', 'old')");
  // This atom belongs to the session 'old', which survives, so no cascade removes it; the set-up
  // has to delete it for itself.
  exec(
      "INSERT INTO atoms (id, title, body, session_id, timestamp) VALUES ('demo-root', 'x', "
      "'y', 'old', 4)");

  run(db.openDatabase());

  auto sessions = run(db.loadSessions());
  ASSERT_EQ(sessions.size(), 1u);
  // The stored NULL loads as the internal origin.
  EXPECT_EQ(sessions[0].origin, SessionOrigin::kInternal);
  EXPECT_FALSE(sessions[0].subtitle.has_value());
  EXPECT_FALSE(sessions[0].query.has_value());
  auto loaded = run(db.loadAtoms("old"));
  ASSERT_EQ(loaded.size(), 1u);  // the old demo layout's atom is gone
  EXPECT_EQ(loaded[0].id, "a");
  EXPECT_EQ(loaded[0].depth, 0);
  EXPECT_EQ(loaded[0].raw_content, "");
  EXPECT_FALSE(loaded[0].color.has_value());
  EXPECT_FALSE(loaded[0].x.has_value());
  auto links = run(db.loadSkiaLinks("old"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_FALSE(links[0].note.has_value());
  // The added columns take values.
  run(db.saveAtomColor("a", "blue"));
  run(db.updateSkiaLinkNote("l", "note"));
  EXPECT_EQ(run(db.loadAtoms("old"))[0].color, "blue");
  EXPECT_EQ(run(db.loadSkiaLinks("old"))[0].note, "note");
}

// Compares the schema texts before and after a second opening. The demo is gone afterwards because
// the set-up removes it and this test does not seed it again.
TEST_F(DatabaseTest, OpeningACurrentDatabaseAgainChangesNothingButTheDemo) {
  run(db.seedDemoSession());
  run(db.saveSession(session("s")));
  run(db.saveAtoms(atoms(2, "s")));
  auto schema = rows("SELECT sql FROM sqlite_master ORDER BY name");
  {
    // A separate service and Database load the file afresh, as a new program start does; `db`
    // would just answer its kept handle. The declaration order matters, since each object borrows
    // the one before it and must be destroyed first.
    platform::SqlService again;
    RecordingSql recorder(again);
    Database reopened(recorder);
    run(reopened.openDatabase());
    EXPECT_EQ(run(reopened.loadAtoms("s")).size(), 2u);
    EXPECT_TRUE(run(reopened.loadAtoms("demo")).empty());
  }
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

TEST_F(DatabaseTest, AFailedSetUpFailsTheFirstOpeningOnlyAndIsNotRepeated) {
  // An index that holds the name of a table makes the table's creation fail.
  exec("CREATE TABLE other (a TEXT)");
  // Tables and indexes share one set of names in SQLite, so the table `sessions` cannot be created
  // even with IF NOT EXISTS.
  exec("CREATE INDEX sessions ON other (a)");
  EXPECT_EQ(failureOf(db.openDatabase()), "there is already an index named sessions");
  sql.forget();
  // The load had succeeded, so the handle was kept; the second call answers it without a statement
  // or another load.
  EXPECT_EQ(run(db.openDatabase()), kConnectionName);
  EXPECT_TRUE(sql.executed.empty());
  EXPECT_EQ(sql.loads, 1);
}

TEST_F(DatabaseTest, WhenTheDemoCannotBeRemovedSeedingLeavesItAsItIs) {
  const std::string connect = "00000001-0000-4000-8000-000000000005";
  run(db.seedDemoSession());
  // Moves one atom away from its seeded place, 540 and 380, to tell a kept demo from a freshly
  // written one.
  run(db.saveAtomPosition(connect, 1, 2));
  auto createdAt = run(db.loadSessions())[0].created_at;
  // Deleting the demo session cascades to its atoms, where this trigger aborts the removal. The
  // opening must still succeed.
  exec(
      "CREATE TRIGGER keep_demo BEFORE DELETE ON atoms WHEN old.session_id = 'demo' BEGIN "
      "SELECT RAISE(ABORT, 'kept'); END");

  // With the clock one second ahead, a session row written anew would carry another `created_at`.
  base::setClockForTesting([createdAt] { return createdAt + 1000; });
  platform::SqlService nextStart;
  Database reopened(nextStart);
  run(reopened.seedDemoSession());
  // The clock is shared by the whole process, so it is put back before other tests run.
  base::setClockForTesting({});
  auto loaded = run(reopened.loadAtoms("demo"));
  ASSERT_EQ(loaded.size(), 7u);
  EXPECT_EQ(loaded[5].x, 1);
  EXPECT_EQ(loaded[5].y, 2);
  EXPECT_EQ(run(reopened.loadSessions())[0].created_at, createdAt);  // the row was kept
}

TEST_F(DatabaseTest, SeedsTheDemoExactly) {
  base::setClockForTesting([] { return 1'700'000'000'123; });
  run(db.seedDemoSession());
  base::setClockForTesting({});

  auto sessions = run(db.loadSessions());
  ASSERT_EQ(sessions.size(), 1u);
  Session demo;
  demo.id = "demo";
  demo.title = "Korvi — how it works";
  demo.created_at = demo.updated_at = 1'700'000'000'123;
  demo.pinned = true;
  // Whole-record equality also requires the fields not set above to hold Session's defaults.
  EXPECT_EQ(sessions[0], demo);

  auto loaded = run(db.loadAtoms("demo"));
  ASSERT_EQ(loaded.size(), 7u);
  struct Expected {
    const char* id;
    const char* title;
    double x, y;
  };
  // Listed in insertion order, which is not id order: the last digits run 1, 2, 4, 7, 3, 5, 6.
  // Index 0 is the root, and the other six are its children at depth 1.
  const Expected expected[] = {
      {"00000001-0000-4000-8000-000000000001", "Korvi", 580, 120},
      {"00000001-0000-4000-8000-000000000002", "Navigate", 50, 0},
      {"00000001-0000-4000-8000-000000000004", "Head mode", 440, -80},
      {"00000001-0000-4000-8000-000000000007", "Noise", 940, 0},
      {"00000001-0000-4000-8000-000000000003", "Expand", 50, 300},
      {"00000001-0000-4000-8000-000000000005", "Connect", 540, 380},
      {"00000001-0000-4000-8000-000000000006", "Sessions", 980, 300},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].title);
    const auto& a = loaded[i];  // equal timestamps: insertion order
    EXPECT_EQ(a.id, expected[i].id);
    EXPECT_EQ(a.title, expected[i].title);
    EXPECT_EQ(a.x, expected[i].x);
    EXPECT_EQ(a.y, expected[i].y);
    EXPECT_EQ(a.timestamp, 1'700'000'000'123);
    EXPECT_EQ(a.depth, i == 0 ? 0 : 1);
    EXPECT_EQ(a.parent_id, i == 0 ? std::nullopt : std::optional<std::string>(expected[0].id));
    EXPECT_FALSE(a.noise);
    EXPECT_TRUE(a.children_parsed);
    EXPECT_EQ(a.raw_content, "");
    EXPECT_FALSE(a.color.has_value());
  }
  EXPECT_TRUE(loaded[3].body.starts_with(
      "This atom existed. It was: \"I hope this guide was helpful! Let me know if you have "
      "questions :)\". The noise filter"));
  EXPECT_TRUE(loaded[2].body.starts_with("Click ◆ on any atom to enter head mode."));
}

// Whatever happened to the demo, the next start writes its seven atoms in their first places, and
// the added atom is gone. The link stays useful because the seeded ids are fixed.
TEST_F(DatabaseTest, TheDemoIsRebuiltOnEveryOpeningAndItsLinksSurvive) {
  const std::string connect = "00000001-0000-4000-8000-000000000005";
  run(db.seedDemoSession());
  run(db.saveAtomPosition(connect, 1, 1));
  run(db.saveAtoms({atom("added", "demo", 99)}));
  run(db.saveSkiaLink({"l", connect, "00000001-0000-4000-8000-000000000001", "demo", "n"}));
  run(db.deleteSession("demo"));  // deleted in the history panel

  platform::SqlService nextStart;
  Database reopened(nextStart);
  run(reopened.seedDemoSession());
  auto loaded = run(reopened.loadAtoms("demo"));
  ASSERT_EQ(loaded.size(), 7u);
  EXPECT_EQ(loaded[5].id, connect);
  EXPECT_EQ(loaded[5].x, 540);
  EXPECT_EQ(loaded[5].y, 380);
  EXPECT_EQ(run(reopened.loadSessions()).size(), 1u);
  EXPECT_EQ(run(reopened.loadSkiaLinks("demo")).size(), 1u);
}

TEST_F(DatabaseTest, ConcurrentFirstCallsShareOneOpening) {
  bool spawnedDone = false;
  // The database and the flag are passed as parameters, not captured: the lambda is a temporary
  // that is gone after this statement, while its coroutine may still be running, and captures
  // would then dangle.
  base::spawn(
      [](Database& database, bool& done) -> base::Task<void> {
        co_await database.loadSessions();
        done = true;
      }(db, spawnedDone),
      "[test] loadSessions");
  run(db.seedDemoSession());
  while (!spawnedDone) base::iterateInterfaceLoop(true);
  EXPECT_EQ(sql.loads, 1);
  int creates = 0;
  // Counts one particular set-up statement, because seeding issues statements of its own and the
  // total would prove nothing.
  for (const auto& statement : sql.executed) {
    creates += statement.query.starts_with("CREATE TABLE IF NOT EXISTS sessions") ? 1 : 0;
  }
  EXPECT_EQ(creates, 1);
  // The set-up ran once, before seeding: the demo is there.
  EXPECT_EQ(run(db.loadAtoms("demo")).size(), 7u);
}

TEST_F(DatabaseTest, AFileThatIsNotADatabaseFailsTheOpeningAndALaterCallRetries) {
  // Nothing has been opened yet, so the directory is made here. The stream below is a temporary,
  // closed at the end of its statement, so the bytes are in the file before the first opening.
  std::filesystem::create_directories(dir.databaseFile().parent_path());
  { std::ofstream(dir.databaseFile()) << std::string(8192, '\x7f'); }
  EXPECT_EQ(failureOf(db.seedDemoSession()), "file is not a database");
  EXPECT_EQ(failureOf(db.loadSessions()), "file is not a database");
  // Two loads for two calls: a failed load keeps no handle, unlike a failed set-up, after which
  // the loaded handle is reused.
  EXPECT_EQ(sql.loads, 2);
}

TEST_F(DatabaseTest, AConfigurationDirectoryThatCannotBeCreatedFailsTheOpening) {
  { std::ofstream(dir.root() / "file") << "x"; }
  // Points the configuration directory at a regular file, so no directory can be created beneath
  // it. It is set before the first opening, when the path is needed.
  setenv("XDG_CONFIG_HOME", (dir.root() / "file").c_str(), 1);
  auto error = failureOf(db.openDatabase());
  // Looks for the system's reason only, as the message may hold more text around it.
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST_F(DatabaseTest, UnusualTextRoundTripsUnchanged) {
  using namespace std::string_literals;
  // The `s` suffix keeps all 12 characters; a plain literal would end the string at the NUL and
  // leave just "before".
  const std::string withNul = "before\0after"s;
  const std::string invalidUtf8 = "\xff\xfe broken \xc3\x28 \xed\xa0\x80";
  const std::string large(10 * 1024 * 1024, 'z');
  Session s = session("s", withNul);
  s.subtitle = invalidUtf8;
  run(db.saveSession(s));
  model::Atom a = atom("a", "s");
  a.title = invalidUtf8;
  a.body = large;
  // Puts both kinds of unusual text into one field, so neither a NUL nor the broken bytes after it
  // may cut the value short.
  a.raw_content = withNul + invalidUtf8;
  run(db.saveAtoms({a}));

  EXPECT_EQ(run(db.loadSessions())[0], s);
  auto loaded = run(db.loadAtoms("s"));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0] == a);  // no printing of 10 MB on failure
}

}  // namespace
}  // namespace store
