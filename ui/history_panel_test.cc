/*
 * Runs the history panel over the fixture's stores and database, with scripted dialog answers and
 * files in a temporary directory. The first tests check the subtitle and date texts alone; the
 * rest call the panel's operations and compare memory, tables, notices and log lines. stored()
 * writes a session to the database and lists it without loading its atoms, which is the usual
 * starting point. Coroutines are driven by run(), and a test that looks at background writes runs
 * panel.idle() first.
 */
#include "ui/history_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/temp_dir.h"
#include "store/desktop_testing.h"
#include "store/session_file.h"
#include "store/stores_testing.h"
#include "ui/panels_testing.h"

namespace ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- the rows' texts ------------------------------------------------------------------

store::Session sessionWith(
    std::optional<std::string> subtitle, std::optional<std::string> query,
    base::Choice<store::SessionOrigin> origin = store::SessionOrigin::kInternal) {
  // Id and title are fixed; the subtitle line depends on the other three fields.
  store::Session s;
  s.id = "s";
  s.title = "T";
  s.subtitle = std::move(subtitle);
  s.query = std::move(query);
  s.origin = origin;
  return s;
}

TEST(HistoryRowTextTest, SubtitleLineTakesTheSubtitleOrTheQuestionAndCutsAfter48) {
  // Exactly at the limit. One more letter makes 49 units, the shortest text that is cut.
  const std::string exact(48, 's');
  std::string faces;  // 24 characters outside the BMP: 48 units
  for (int i = 0; i < 24; ++i) faces += "😀";
  struct Case {
    const char* name;
    store::Session session;
    std::optional<std::string> line;
  };
  // In the case with "x" before 24 faces the text has 1 + 48 = 49 units. A cut at 48 would fall
  // inside the last face, so 23 faces of 4 bytes each remain, 47 units with the "x".
  const Case cases[] = {
      {"48 shows whole", sessionWith(exact, std::nullopt), exact},
      {"49 is cut", sessionWith(exact + "t", std::nullopt), exact + "…"},
      {"units as the page counts them", sessionWith(faces, std::nullopt), faces},
      {"a cut never splits a character", sessionWith("x" + faces, std::nullopt),
       "x" + faces.substr(0, std::size_t{23} * 4) + "…"},
      {"the question without a subtitle", sessionWith(std::nullopt, "Why?"), "Why?"},
      {"an empty subtitle counts as none", sessionWith("", "Why?"), "Why?"},
      {"the subtitle before the question", sessionWith("Sub", "Why?"), "Sub"},
      {"a page's session never shows its question",
       sessionWith(std::nullopt, "Why?", store::SessionOrigin::kExtension), std::nullopt},
      {"a page's subtitle", sessionWith("Page", std::nullopt, store::SessionOrigin::kExtension),
       "Page"},
      {"neither", sessionWith(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(subtitleLine(c.session), c.line) << c.name;
}

// A POSIX rule, so that no zone files are needed.
using TimeZone = testing::ScopedEnv;
// The variable the C library reads the local time zone from.
constexpr const char* kTz = "TZ";

TEST(HistoryRowTextTest, DatesAreLocalTimeInBritishForm) {
  TimeZone utc(kTz, "UTC0");
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // 2024-09-05 14:07:59.999 UTC, and the months as en-GB abbreviates them.
  const Case cases[] = {{1725545279999, "05 Sept, 14:07"}, {1704067200000, "01 Jan, 00:00"},
                        {1709251200000, "01 Mar, 00:00"},  {1735689599000, "31 Dec, 23:59"},
                        {1719792000000, "01 Jul, 00:00"},  {-1, "31 Dec, 23:59"}};
  // The -1 case is one millisecond before 1970 and must show the last minute of December, not the
  // first of January.
  for (const Case& c : cases) EXPECT_EQ(sessionDate(c.ms), c.text) << c.ms;
  // POSIX rules give what must be added to local time to reach UTC, so -5:30 lies east of
  // Greenwich: 14:07 becomes 19:37.
  TimeZone india(kTz, "IST-5:30");
  EXPECT_EQ(sessionDate(1725545279999), "05 Sept, 19:37");
}

// ---- the panel over the stores --------------------------------------------------------

class HistoryPanelTest : public store::StoresFixture {
 protected:
  HistoryPanelTest() {
    // Counts the requests to close, so tests can tell a panel that asked to be hidden from one
    // that stayed open.
    close_ = panel.closeRequested().subscribe([this] { ++closes; });
    logSink();
  }
  // The sink captures this fixture, so it must be taken out before the fixture is gone.
  ~HistoryPanelTest() override { base::setLogSinkForTesting({}); }
  // Background writes still use the panel and the database, so they are awaited before the base
  // fixture is torn down.
  void TearDown() override {
    run(panel.idle());
    StoresFixture::TearDown();
  }

  void logSink() {
    base::setLogSinkForTesting([this](std::string_view line) { logged.emplace_back(line); });
  }

  // A stored session with the given atoms and links, in the list (front), not loaded.
  store::Session stored(const std::string& id, std::vector<model::Atom> list,
                        const std::vector<store::SkiaLink>& links = {}, std::int64_t updated = 10) {
    store::Session s;
    s.id = id;
    s.title = "Session " + id;
    s.created_at = 1;
    s.updated_at = updated;
    // The session's row comes first because the atoms' rows belong to it; the links follow once
    // the atoms they join exist.
    run(db.saveSession(s));
    run(db.saveAtoms(std::move(list)));
    for (const auto& link : links) run(db.saveSkiaLink(link));
    // This also makes the session the active one, so after several calls the last stored session
    // is on show although its atoms are not in memory.
    sessions.addExistingSession(s);
    return s;
  }
  static store::SkiaLink link(const std::string& id, const std::string& from, const std::string& to,
                              const std::string& session) {
    return store::SkiaLink{id, from, to, session, std::nullopt};
  }
  // Keeps the store's order, so tests can compare parents and children by position.
  std::vector<std::string> memoryIds(const std::string& session) const {
    std::vector<std::string> out;
    for (const auto& a : atoms.atoms()) {
      if (a->session_id == session) out.push_back(a->id);
    }
    return out;
  }
  std::vector<std::string> linkIds(const std::string& session) const {
    std::vector<std::string> out;
    for (const auto& l : links.links()) {
      if (l.session_id == session) out.push_back(l.id);
    }
    return out;
  }
  // The query has to name its result column `n`.
  std::int64_t count(const std::string& query) {
    return rows(query).at(0).at("n").get<std::int64_t>();
  }
  // Ids as the panel lists them, which is the sorted order and not the order in the session store.
  std::vector<std::string> rowIds() const {
    std::vector<std::string> out;
    for (const auto& row : panel.state().rows) out.push_back(row.id);
    return out;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read right after.
    std::ofstream(path, std::ios::binary) << text;
  }

  model::Settings settings;
  store::testing::ScriptedDialogs dialogs;
  store::testing::DiskFiles files;
  base::TempDir scratch{"korvi-history-panel"};
  // Declared after the settings, dialogs and files it holds references to, so it is destroyed
  // before them.
  HistoryPanel panel{{db, sessions, history, atoms, links, dialogs, files, settings}};
  int closes = 0;
  std::vector<std::string> logged;

 private:
  // As the last member it is destroyed first, which ends the subscription while the panel's signal
  // still exists.
  base::Subscription close_;
};

TEST_F(HistoryPanelTest, RowsFollowTheSortedOrderAndMarkTheActiveSession) {
  TimeZone utc(kTz, "UTC0");
  store::Session old;
  old.id = "old";
  old.title = "Pinned long ago";
  old.updated_at = 1;
  old.pinned = true;
  store::Session recent;
  recent.id = "recent";
  recent.title = "Today";
  recent.updated_at = 1725545279999;
  recent.query = "What is it?";
  // Given with the recent session first; the pinned one must still come out on top although its
  // time is far older.
  sessions.setSessions({recent, old});
  sessions.setActive("recent");

  const auto rows = panel.state().rows;
  ASSERT_EQ(rows.size(), 2u);
  // An updated_at of 1 ms falls in the first minute of 1970. Without subtitle and question the
  // second line is empty.
  EXPECT_EQ(rows[0],
            (HistoryRow{"old", "Pinned long ago", std::nullopt, "01 Jan, 00:00", true, false}));
  EXPECT_EQ(rows[1], (HistoryRow{"recent", "Today", "What is it?", "05 Sept, 14:07", false, true}));

  sessions.setSessions({});
  EXPECT_TRUE(panel.state().rows.empty());
}

TEST_F(HistoryPanelTest, OpeningLoadsTheStoredAtomsAndLinksThenAsksToClose) {
  // b1 has a stored position and b2 has none, and one of the two links points to an atom that does
  // not exist. This covers placing and pruning in one load.
  stored("b", {placed(atom("b1", std::nullopt, "b"), 5, 6), atom("b2", "b1", "b")},
         {link("kept", "b1", "b2", "b"), link("dangling", "b1", "gone", "b")});
  // Memory held an older state of b: it is replaced by what is stored.
  atoms.addAtoms({atom("stale", std::nullopt, "b")}, store::AtomSource::kStored);
  // With a snapshot already there, opening b adds none of its own, and a1's addition becomes the
  // step that undo takes back.
  atoms.pushSnapshot();  // start-up's
  addSaved({atom("a1")});
  stored("s1", {});  // on show instead of b

  run(panel.openSession("b"));

  EXPECT_EQ(sessions.activeSessionId(), "b");
  EXPECT_THAT(memoryIds("b"), ElementsAre("b1", "b2"));
  EXPECT_EQ(at("b1"), (store::Position{5, 6}));
  EXPECT_TRUE(atoms.position("b2")) << "an atom without a stored position is placed";
  EXPECT_THAT(linkIds("b"), ElementsAre("kept"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM skia_links WHERE id = 'dangling'"), 0)
      << "a link to a missing atom is pruned for good";
  EXPECT_EQ(closes, 1);
  // Opening brings atoms and links, but no messages.
  EXPECT_TRUE(sessions.getMessages("b").empty());

  // Undo goes back over a1's addition and keeps the opened session's atoms.
  auto snapshot = history.travel(-1);
  ASSERT_TRUE(snapshot);
  run(atoms.applySnapshot(*snapshot));
  // The opened atoms entered as stored ones, so a snapshot taken before they were loaded does not
  // remove them.
  EXPECT_THAT(memoryIds("b"), ::testing::IsSupersetOf({"b1", "b2"}));
  // a1 belongs to s1 and was the undoable change, so it is gone.
  EXPECT_TRUE(memoryIds("s1").empty());
}

TEST_F(HistoryPanelTest, OpeningTheSessionOnShowOnlyClosesAndKeepsWhatMemoryHolds) {
  stored("b", {atom("b1", std::nullopt, "b")});
  // b is already active here, but memory holds none of its atoms, so this first call does load
  // them.
  run(panel.openSession("b"));
  // The mark lives in memory and not in the database, which makes it a witness: it survives only
  // if the second call skips the load.
  atoms.toggleRelevant("b1");
  run(panel.openSession("b"));
  EXPECT_EQ(closes, 2);
  ASSERT_EQ(atoms.atoms().size(), 1u);
  EXPECT_TRUE(atoms.atoms().front()->relevant) << "a reload would have dropped the mark";
}

TEST_F(HistoryPanelTest, OpeningReadsTheRowsAfterTheWritesHandedOverBeforeIt) {
  stored("b", {atom("b1", std::nullopt, "b")});
  // Makes another session active, so that opening b is a real change of session.
  stored("s1", {});
  // A write of b still on its way (its unit takes a while) when the session is opened.
  model::Atom renamed = atom("b1", std::nullopt, "b");
  renamed.title = "Renamed";
  base::BackgroundWork pending;
  // The unit sleeps for 100 ms before it saves. A load that did not wait its turn would read the
  // old title in that time.
  pending.start(db.writes().inTurn([](store::Database& to, model::Atom a) -> base::Task<void> {
    co_await base::sleepFor(std::chrono::milliseconds(100));
    co_await to.saveAtoms({std::move(a)});
  }(db, renamed)),
                "test write");
  run(panel.openSession("b"));
  // The write was queued first, so it is finished by now; awaiting it keeps `pending` from ending
  // before its task.
  run(pending.idle());
  ASSERT_THAT(memoryIds("b"), ElementsAre("b1"));
  for (const auto& a : atoms.atoms()) {
    if (a->id == "b1") EXPECT_EQ(a->title, "Renamed");
  }
}

TEST_F(HistoryPanelTest, TheFirstSessionOpenedWithAnEmptyHistoryGivesTheFirstSnapshot) {
  stored("b", {atom("b1", std::nullopt, "b")});
  ASSERT_EQ(history.size(), 0u);
  run(panel.openSession("b"));
  // The one snapshot is the opened session's state, and the cursor stands on it. The next change
  // therefore has something to return to.
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(history.cursor(), 0);
}

TEST_F(HistoryPanelTest, AFailedOpenLeavesThePanelOpenAndSaysWhy) {
  stored("b", {atom("b1", std::nullopt, "b")});
  // With the table renamed away, reading the atoms throws. The session's row is untouched, so the
  // panel still finds the session in its list.
  exec("ALTER TABLE atoms RENAME TO atoms_elsewhere");

  run(panel.openSession("b"));

  EXPECT_EQ(closes, 0);
  const auto notice = panel.state().notice;
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->error);
  EXPECT_THAT(notice->lines.at(0), HasSubstr("Could not open the session: "));
  // The database's own words follow the prefix, so the cause reaches the user and not just the
  // log.
  EXPECT_THAT(notice->lines.at(0), HasSubstr("no such table"));
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(), HasSubstr("[korvi:db] openSession "));
  panel.dismissNotice();
  EXPECT_FALSE(panel.state().notice);
}

TEST_F(HistoryPanelTest, RenamingTrimsSavesAndIgnoresEmptyText) {
  stored("b", {});
  panel.startRename("b");
  EXPECT_EQ(panel.state().editingId, "b");
  EXPECT_EQ(panel.state().editText, "Session b");

  // The text includes a no-break space, which the trimming must count as white space, as
  // JavaScript's trim does.
  panel.setEditText("  \t\u00a0 ");
  // Emptied so that what is found afterwards comes from the commit alone.
  sql.executed.clear();
  panel.commitRename();
  run(panel.idle());
  EXPECT_EQ(sessions.sessions().front().title, "Session b");
  EXPECT_TRUE(sql.executed.empty()) << "white space only writes nothing";
  EXPECT_FALSE(panel.state().editingId);

  panel.startRename("b");
  panel.setEditText("  Plans \n");
  panel.commitRename();
  run(panel.idle());
  EXPECT_EQ(sessions.sessions().front().title, "Plans");
  // Read from the table, since a rename in memory alone would also pass the check before it.
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = 'b'").at(0).at("title"), "Plans");

  panel.startRename("b");
  panel.setEditText("Other");
  // "Other" is dropped: cancelling leaves the last committed title in place.
  panel.cancelRename();
  EXPECT_EQ(sessions.sessions().front().title, "Plans");
  EXPECT_FALSE(panel.state().editingId);
}

TEST_F(HistoryPanelTest, PinningSavesAtOnceAndAnEditOfADeletedSessionWritesNothing) {
  stored("b", {});
  panel.togglePin("b");
  run(panel.idle());
  EXPECT_TRUE(sessions.sessions().front().pinned);
  // Checked in the table, so the pin is known to have left memory.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions WHERE id = 'b' AND pinned = 1"), 1);
  EXPECT_TRUE(panel.state().rows.front().pinned);

  // The editor is open on b when b is deleted. Deleting closes it, so the late commit finds no
  // editor, and the pin finds no session; neither may queue a save that would bring the row back.
  panel.startRename("b");
  panel.setEditText("Late");
  panel.requestDelete("b");
  panel.confirmDelete();
  panel.commitRename();
  panel.togglePin("b");
  run(panel.idle());
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions WHERE id = 'b'"), 0)
      << "a deleted session's row does not come back";
}

TEST_F(HistoryPanelTest, InfoShowsTheRecordsFieldsUntilClosed) {
  TimeZone utc(kTz, "UTC0");
  store::Session page;
  page.id = "p";
  page.title = "A page";
  page.origin = store::SessionOrigin::kExtension;
  page.url = "https://example.org/";
  page.created_at = 1725545279999;
  page.parserMode = model::ParserMode::kSyntactic;
  // The session is added to the store without a database row, which suffices because the popup is
  // filled from the record in memory.
  sessions.addExistingSession(page);

  panel.showInfo("p");
  EXPECT_EQ(panel.state().info,
            (SessionInfo{"p", "A page", store::SessionOrigin::kExtension, "https://example.org/",
                         std::nullopt, model::ParserMode::kSyntactic, "05 Sept, 14:07"}));
  panel.closeInfo();
  EXPECT_FALSE(panel.state().info);
  // An id that is not in the list opens no popup.
  panel.showInfo("unknown");
  EXPECT_FALSE(panel.state().info);
}

TEST_F(HistoryPanelTest, ExportWritesWhatTheDatabaseHolds) {
  stored("b", {atom("b1", std::nullopt, "b"), atom("b2", "b1", "b")}, {link("l", "b1", "b2", "b")});
  run(panel.openSession("b"));
  // An unsaved change in memory is not part of the export.
  sessions.renameSession("b", "Renamed: in memory");
  // Changes the atom in memory alone, so the file shows which side the atoms were read from.
  ASSERT_TRUE(atoms.changeInMemory("b1", [](model::Atom& a) { a.title = "Unsaved"; }));

  const auto path = scratch.path() / "out.korvi.json";
  dialogs.answer(path.string());
  run(panel.exportSession("b", store::SessionFormat::kKorvi));

  ASSERT_EQ(dialogs.saved.size(), 1u);
  // The suggested name comes from the title in lower case, with the colon and the spaces each
  // turned into an underscore; hence the two in a row.
  EXPECT_EQ(dialogs.saved[0].defaultPath, "renamed__in_memory.korvi.json");
  const auto file = store::readSessionFile(readFile(path));
  // The file mixes two sources: the session record comes from the store, its atoms and links from
  // the database.
  EXPECT_EQ(file.session.title, "Renamed: in memory") << "the record as memory holds it";
  ASSERT_EQ(file.atoms.size(), 2u);
  EXPECT_EQ(file.atoms[0].title, "Title b1");
  EXPECT_EQ(file.skiaLinks.size(), 1u);

  // An empty answer stands for a dialog closed without a choice.
  dialogs.answer(std::nullopt);
  run(panel.exportSession("b", store::SessionFormat::kKorvi));
  EXPECT_FALSE(panel.state().notice) << "a cancelled dialog is no failure";
}

// The format is chosen on the row before the dialog opens, and the file is written in it;
// a canvas lays out the atoms that were never placed instead of stacking them at (0, 0).
TEST_F(HistoryPanelTest, ExportAsksForTheFormatAndWritesTheChosenOne) {
  // The atoms have no stored position, so the canvas below has to compute their places.
  stored("b", {atom("b1", std::nullopt, "b"), atom("b2", "b1", "b"), atom("b3", "b1", "b")});
  panel.chooseExport("b");
  EXPECT_EQ(panel.state().exportChoiceId, "b");
  panel.chooseExport("b");
  EXPECT_FALSE(panel.state().exportChoiceId) << "a second click takes the offer back";
  panel.chooseExport("b");
  panel.cancelExport();
  EXPECT_FALSE(panel.state().exportChoiceId);
  // An unknown id makes no offer.
  panel.chooseExport("unknown");
  EXPECT_FALSE(panel.state().exportChoiceId);

  panel.chooseExport("b");
  // The path has no extension, and the file is read back under exactly this name, so none may be
  // added to the user's choice.
  const auto canvas = scratch.path() / "cards";
  dialogs.answer(canvas.string());
  run(panel.exportSession("b", store::SessionFormat::kCanvas));
  // Exporting also closes the offer on the row.
  EXPECT_FALSE(panel.state().exportChoiceId);
  EXPECT_EQ(dialogs.saved.back().defaultPath, "session_b.canvas");
  const auto nodes = base::Json::parse(readFile(canvas)).at("nodes");
  ASSERT_EQ(nodes.size(), 3u);
  // A set merges equal pairs, so three entries for three nodes mean that no two share their top
  // left corner.
  std::set<std::pair<int, int>> places;
  for (const auto& node : nodes) places.emplace(node.at("x").get<int>(), node.at("y").get<int>());
  EXPECT_EQ(places.size(), 3u) << nodes.dump();

  const auto outline = scratch.path() / "outline.md";
  dialogs.answer(outline.string());
  run(panel.exportSession("b", store::SessionFormat::kMarkdown));
  EXPECT_THAT(readFile(outline), HasSubstr("# Title b1\n"));
}

TEST_F(HistoryPanelTest, AFailedExportIsLoggedAndShown) {
  stored("b", {atom("b1", std::nullopt, "b")});
  // The dialog answers normally, but the directory does not exist, so it is the writing of the
  // file that fails.
  dialogs.answer((scratch.path() / "missing-dir" / "out.korvi.json").string());
  run(panel.exportSession("b", store::SessionFormat::kKorvi));
  const auto notice = panel.state().notice;
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->error);
  EXPECT_THAT(notice->lines.at(0), HasSubstr("Could not export the session: "));
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(), HasSubstr("[korvi:io] exportSession "));
}

TEST_F(HistoryPanelTest, ImportStoresANewSessionUnderNewIdsAndOpensIt) {
  // One placed atom, one child and one link: enough to see whether position, parent and link ends
  // survive the change of ids.
  stored("b", {placed(atom("b1", std::nullopt, "b"), 40, 50), atom("b2", "b1", "b")},
         {link("l", "b1", "b2", "b")});
  const auto path = scratch.path() / "b.korvi.json";
  dialogs.answer(path.string());
  run(panel.exportSession("b", store::SessionFormat::kKorvi));

  // The same path is picked again, now to read the file just exported. Session b is still there,
  // so reusing its ids would clash.
  dialogs.answer(path.string());
  run(panel.importSession());

  // From the import alone; exporting does not ask to close.
  EXPECT_EQ(closes, 1);
  const auto state = panel.state();
  EXPECT_FALSE(state.importing);
  EXPECT_FALSE(state.notice);
  const std::string id = *sessions.activeSessionId();
  EXPECT_NE(id, "b");
  EXPECT_EQ(sessions.sessions().front().id, id);
  EXPECT_FALSE(sessions.sessions().front().pinned);
  const auto imported = memoryIds(id);
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_NE(imported[0], "b1");
  EXPECT_EQ(atoms.find(imported[0])->title, "Title b1");
  // The parent must be named by its new id, or the child would point into session b.
  EXPECT_EQ(atoms.find(imported[1])->parent_id, imported[0]);
  EXPECT_EQ(at(imported[0]), (store::Position{40, 50}));
  ASSERT_EQ(linkIds(id).size(), 1u);
  EXPECT_NE(linkIds(id)[0], "l");
  // Checks the tables as well, since the import writes the rows before it fills the stores.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM atoms WHERE session_id = '" + id + "'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM skia_links WHERE session_id = '" + id + "'"), 1);
}

TEST_F(HistoryPanelTest, AFileFailingACheckShowsItsMessageAndChangesNothing) {
  // One text for each check of the reader, in the order not JSON, wrong version, bad session, bad
  // atom, bad links. The later texts are well formed up to the part under test.
  const std::pair<const char*, std::string_view> files[] = {
      {"not json", store::kSessionFileNotJson},
      {R"({"version": 2, "session": {"id": "x", "title": "t"}, "atoms": []})",
       store::kSessionFileNotExport},
      {R"({"version": 1, "session": {"id": 1, "title": "t"}, "atoms": []})",
       store::kSessionFileBadSession},
      {R"({"version": 1, "session": {"id": "x", "title": "t"}, "atoms": [{"id": 1}]})",
       store::kSessionFileBadAtom},
      {R"({"version": 1, "session": {"id": "x", "title": "t"}, "atoms": [], "skiaLinks": null})",
       store::kSessionFileBadLinks},
  };
  // Taken once before the loop, so anything left behind by one of the files shows up in the
  // comparisons.
  const auto before = rowIds();
  const auto storedBefore = count("SELECT COUNT(*) AS n FROM sessions");
  for (const auto& [text, message] : files) {
    const auto path = scratch.path() / "bad.korvi.json";
    writeFile(path, text);
    dialogs.answer(path.string());
    run(panel.importSession());
    const auto state = panel.state();
    ASSERT_TRUE(state.notice) << message;
    // The message stands alone: a failed import gets no prefix, unlike a failed opening or export.
    EXPECT_EQ(state.notice->lines, std::vector<std::string>{std::string(message)});
    EXPECT_TRUE(state.notice->error);
    EXPECT_FALSE(state.importing);
    EXPECT_EQ(rowIds(), before);
    EXPECT_THAT(logged.back(), HasSubstr("[korvi:io] importSession " + std::string(message)));
  }
  EXPECT_EQ(closes, 0);
  // The list in memory could be right while a row had been written, so the table is counted too.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions"), storedBefore);

  // The notice is cleared when an import starts, before the dialog is answered, so cancelling does
  // not bring the old one back.
  dialogs.answer(std::nullopt);
  run(panel.importSession());
  EXPECT_FALSE(panel.state().notice) << "a cancelled dialog clears the last message";
  EXPECT_FALSE(panel.state().importing);
}

TEST_F(HistoryPanelTest, ACanvasImportListsWhatItLeftOutAndStaysOpen) {
  const auto path = scratch.path() / "board.canvas";
  // The edge leads to a node that is not in the file. The import drops it and goes on, and the
  // note about it is the one line expected below.
  writeFile(path, R"({"nodes": [{"id": "n1", "type": "text", "text": "# One", "x": 0, "y": 0,
                      "width": 100, "height": 60}],
                      "edges": [{"id": "e", "fromNode": "n1", "toNode": "nowhere"}]})");
  dialogs.answer(path.string());
  run(panel.importSession());
  const auto state = panel.state();
  ASSERT_TRUE(state.notice);
  // The import succeeded, so the notice is a remark and not an error; it is also what keeps the
  // panel open.
  EXPECT_FALSE(state.notice->error);
  EXPECT_EQ(state.notice->lines.size(), 1u);
  EXPECT_EQ(closes, 0);
  // A canvas has no title of its own here, so the session is named after the file, without its
  // extension.
  EXPECT_EQ(sessions.sessions().front().title, "board");
  EXPECT_EQ(memoryIds(*sessions.activeSessionId()).size(), 1u);
}

TEST_F(HistoryPanelTest, DeletingAsksFirstThenRemovesEverythingForGood) {
  // Updated at 5 against b's 20, so a comes second in the list and is what remains to be shown
  // after b is deleted. Its atoms stay unloaded until then.
  stored("a", {atom("a1", std::nullopt, "a")}, {}, 5);
  stored("b", {atom("b1", std::nullopt, "b"), atom("b2", "b1", "b")}, {link("l", "b1", "b2", "b")},
         20);
  run(panel.openSession("b"));
  // Gives the undo history a step with an atom of b, which the loops at the end try to bring back.
  addSaved({atom("b3", "b1", "b")});  // an undoable change in b
  // The popup is open on the session to be deleted, so deleting has to close it.
  panel.showInfo("b");

  panel.requestDelete("b");
  EXPECT_EQ(panel.state().confirmDeleteId, "b");
  panel.cancelDelete();
  EXPECT_FALSE(panel.state().confirmDeleteId);
  EXPECT_EQ(sessions.sessions().size(), 2u) << "nothing without the confirmation";

  panel.requestDelete("b");
  panel.confirmDelete();
  // First the panel's background work, the delete and the loading of a, then whatever the stores
  // themselves still have under way.
  run(panel.idle());
  settle();

  EXPECT_THAT(rowIds(), ElementsAre("a"));
  EXPECT_FALSE(panel.state().info);
  EXPECT_TRUE(memoryIds("b").empty());
  EXPECT_TRUE(linkIds("b").empty());
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sessions WHERE id = 'b'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM atoms WHERE session_id = 'b'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM skia_links WHERE session_id = 'b'"), 0);

  // The next session in list order is active and shows its cards.
  EXPECT_EQ(sessions.activeSessionId(), "a");
  // Nobody opened a: its atom is in memory because deleting the active session loads the one that
  // follows.
  EXPECT_THAT(memoryIds("a"), ElementsAre("a1"));

  // Undo and redo cannot bring the deleted session's atoms back.
  while (auto snapshot = history.travel(-1)) run(atoms.applySnapshot(*snapshot));
  while (auto snapshot = history.travel(1)) run(atoms.applySnapshot(*snapshot));
  // Applying snapshots may queue writes of atoms, so these have to land before the table is
  // counted.
  settle();
  EXPECT_TRUE(memoryIds("b").empty());
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM atoms WHERE session_id = 'b'"), 0);
  // A write that arrived after its session's row was gone would have left a line with this tag.
  for (const auto& line : logged) EXPECT_THAT(line, ::testing::Not(HasSubstr("[korvi:db]")));
}

}  // namespace
}  // namespace ui
