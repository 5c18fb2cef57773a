/*
 * Stores parsed session files in a test database and reads back what arrived. The tests cover a
 * link whose end is missing, a file without atoms, and a write that fails midway. Rows of the
 * session 'demo' are left out of the counts, so what remains comes from the import.
 */
#include "store/session_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/database_testing.h"

namespace store {
namespace {

// Two atoms of the file, a link between them and one to an atom the file lacks.
constexpr const char* kFile = R"({
  "version": 1,
  "session": {"id": "old", "title": "Trip", "created_at": 1, "updated_at": 2},
  "atoms": [
    {"id": "r", "title": "Root", "body": "", "parent_id": null, "session_id": "old", "timestamp": 10},
    {"id": "c", "title": "Child", "body": "b", "parent_id": "r", "session_id": "old", "timestamp": 11}
  ],
  "skiaLinks": [
    {"id": "l1", "from_id": "r", "to_id": "c", "session_id": "old"},
    {"id": "l2", "from_id": "r", "to_id": "gone", "session_id": "old"}
  ]
})";

class SessionImportTest : public DatabaseFixture {
 protected:
  // The table needs a session_id column; the sessions table is therefore counted by id in a query
  // of its own.
  std::int64_t count(const std::string& table) {
    return rows("SELECT COUNT(*) AS n FROM " + table + " WHERE session_id <> 'demo'")
        .at(0)
        .at("n")
        .get<std::int64_t>();
  }
};

TEST_F(SessionImportTest, StoresTheSessionAndTheLinksLoadingWouldKeep) {
  open();
  const SessionFile file = readSessionFile(kFile);
  // The file is passed as a copy, so its identifiers are still there to compare with the stored
  // rows.
  run(storeImportedSession(db, file));
  ASSERT_EQ(sql.transactions.size(), 1u) << "one transaction: session, atoms, link";
  // The session, the two atoms together and link l1 make three; storing l2 as well would add a
  // fourth.
  EXPECT_EQ(sql.transactions[0].size(), 3u);

  std::vector<Session> sessions = run(db.loadSessions());
  EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(),
                          [&](const Session& s) { return s.id == file.session.id; }),
            1);
  EXPECT_EQ(run(db.loadAtoms(file.session.id)).size(), 2u);
  // The link to an atom the file lacks is left out, as loading would prune it.
  std::vector<SkiaLink> links = run(db.loadSkiaLinks(file.session.id));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], file.skiaLinks[0]);
  EXPECT_EQ(links[0].from_id, file.atoms[0].id);
  EXPECT_EQ(links[0].to_id, file.atoms[1].id);
}

TEST_F(SessionImportTest, AFileWithoutAtomsKeepsNoLinks) {
  open();
  const SessionFile file = readSessionFile(
      R"({"version": 1, "session": {"id": "old", "title": "E"}, "atoms": [],
          "skiaLinks": [{"id": "l", "from_id": "a", "to_id": "b", "session_id": "old"}]})");
  // Shows that the reader kept the link, so the zero below is the work of the storing step.
  ASSERT_EQ(file.skiaLinks.size(), 1u);
  run(storeImportedSession(db, file));
  EXPECT_EQ(count("skia_links"), 0);
}

TEST_F(SessionImportTest, AFailedWriteLeavesNothingOfTheSession) {
  open();
  // The database refuses the second atom, after the session row and the first atom.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON atoms WHEN NEW.title = 'Child' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  try {
    run(storeImportedSession(db, readSessionFile(kFile)));
    ADD_FAILURE() << "the import succeeded";
  } catch (const std::exception& e) {
    // Looking for the trigger's own text keeps an unrelated error from passing as the expected
    // failure.
    EXPECT_NE(std::string(e.what()).find("refused by the test"), std::string::npos) << e.what();
  }
  // Zero here means that the session row, written before the refused atom, was rolled back with
  // it.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sessions WHERE id <> 'demo'").at(0).at("n"), 0);
  EXPECT_EQ(count("atoms"), 0);
  EXPECT_EQ(count("skia_links"), 0);
}

}  // namespace
}  // namespace store
