/*
 * Runs the search box on the workspace fixture with two stored sessions, harbour and moon, besides
 * the demo. The tests drive it by direct calls, keys and the page's commands, then check its state
 * and what opening a hit does to the active session, the view and the noise display. Searches run
 * as background tasks, so a test waits with run(box.idle()) before it reads results, and leaves
 * the wait out where it checks the time before the answer.
 */
#include "ui/search_box.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/desktop_testing.h"
#include "ui/panels_testing.h"
#include "ui/workspace_testing.h"

namespace ui {
namespace {

TEST(SearchBoxKeysTest, KeysAndSelectionMoves) {
  EXPECT_EQ(searchKey("ArrowDown"), SearchKey::kNext);
  EXPECT_EQ(searchKey("ArrowUp"), SearchKey::kPrevious);
  EXPECT_EQ(searchKey("Enter"), SearchKey::kOpen);
  EXPECT_EQ(searchKey("Escape"), SearchKey::kClose);
  EXPECT_EQ(searchKey("a"), std::nullopt);
  EXPECT_EQ(searchKey("Tab"), std::nullopt);

  // Each row holds the selection before, the step, the number of hits and the selection expected.
  // In the last, 5 - 1 = 4 lies past the end of 3 hits and is held to 2.
  const struct {
    std::optional<std::int64_t> from;
    int step;
    std::int64_t count;
    std::optional<std::int64_t> to;
  } cases[] = {
      {0, 1, 3, 1},
      {1, 1, 3, 2},
      {2, 1, 3, 2},  // held at the last hit
      {2, -1, 3, 1},
      {0, -1, 3, 0},  // held at the first
      {std::nullopt, 1, 3, 0},
      {std::nullopt, -1, 3, 0},  // nothing selected: the first
      {1, 1, 0, std::nullopt},   // no hits, no selection
      {5, -1, 3, 2},             // a list that shrank
  };
  for (const auto& c : cases) {
    EXPECT_EQ(moveSelection(c.from, c.step, c.count), c.to)
        << (c.from ? std::to_string(*c.from) : "none") << " " << c.step << " of " << c.count;
  }
}

class SearchBoxTest : public WorkspaceFixture {
 protected:
  // Two stored sessions whose atoms speak of tides, besides the demo.
  void SetUp() override {
    // In both sessions one atom holds the word tide, h-tables and m-pull, so a search for it gives
    // two groups of one hit.
    storeSession(
        "harbour", "Harbour notes", 1000,
        {{"h-root", "Harbour", "", std::nullopt},
         {"h-tables", "Tide tables", "Harbours publish tide tables every year.", "h-root"}});
    storeSession("moon", "Moon", 2000,
                 {{"m-root", "Moon", "", std::nullopt},
                  {"m-pull", "Gravity", "The moon pulls the tide twice a day.", "m-root"},
                  {"m-ad", "Subscribe", "Moon phases newsletter.", "m-root", true}});
    box.registerCommands(bridge);
    box.publish(publisher);
    // Set before start(), so the shell comes up with noise left out, which the noise test depends
    // on.
    core.settings().edit([](model::Settings& s) { s.noiseDefault = false; });
    start();
  }
  void TearDown() override {
    // The box's tasks refer to the box and the workspace, so they must end before either is torn
    // down.
    run(box.idle());
    run(history.idle());
    WorkspaceFixture::TearDown();
  }

  struct Row {
    std::string id, title, body;
    std::optional<std::string> parent;
    bool noise = false;
  };
  void storeSession(const std::string& id, const std::string& title, std::int64_t updated,
                    const std::vector<Row>& rows) {
    store::Session session;
    session.id = id;
    session.title = title;
    session.created_at = updated;
    session.updated_at = updated;
    run(core.database().saveSession(session));
    std::vector<model::Atom> atoms;
    double y = 60;
    for (const Row& row : rows) {
      model::Atom atom;
      atom.id = row.id;
      atom.title = row.title;
      atom.body = row.body;
      atom.parent_id = row.parent;
      atom.noise = row.noise;
      atom.session_id = id;
      atom.depth = row.parent ? 1 : 0;
      atom.timestamp = static_cast<std::int64_t>(y);
      atom.x = 60;
      atom.y = y;
      // Three rows get a y of 60, 190 and 320, and the same value as timestamp, so both follow the
      // order of the rows.
      y += 130;
      atoms.push_back(std::move(atom));
    }
    run(core.database().saveAtoms(std::move(atoms)));
  }

  // Types `text` and waits for its search to answer.
  SearchBoxState search(const std::string& text) {
    // The box must be open, since a closed one ignores setText. idle() also waits out the
    // debounce, and the returned state is a copy that later changes leave as it is.
    box.setText(text);
    run(box.idle());
    return box.state();
  }

  store::testing::ScriptedDialogs dialogs;
  store::testing::DiskFiles files;
  // Declared after the dialogs and files it is given and before the box that refers to it, as
  // members are built in this order and destroyed in reverse.
  HistoryPanel history{{core.database(), workspace.sessions, workspace.history, workspace.atoms,
                        workspace.links, dialogs, files, core.settings().settings()}};
  SearchBox box{workspace, history, app};
};

TEST_F(SearchBoxTest, TypingIsSearchedOnceItPauses) {
  box.open();
  int notices = 0;
  auto counting = workspace.search.subscribe([&] { ++notices; });
  // These calls follow one another at once, so rounds 1 to 4 are all waiting and just the fourth
  // still matches round_ when its sleep ends.
  for (const char* text : {"t", "ti", "tid", "tide"}) box.setText(text);
  EXPECT_TRUE(box.state().searching) << "the quiet indicator, while typing pauses";
  EXPECT_EQ(workspace.search.query(), "") << "nothing searched while keys come";
  run(box.idle());
  EXPECT_EQ(notices, 2) << "one search: its text, then its answer";
  const SearchBoxState state = box.state();
  EXPECT_EQ(state.text, "tide");
  EXPECT_FALSE(state.searching);
  EXPECT_FALSE(state.nothingFound);
  ASSERT_EQ(state.groups.size(), 2u);
  EXPECT_EQ(state.selected, 0) << "the best hit is selected";

  // Text without a word empties the list at once, without waiting.
  box.setText("  \"* ");
  // No idle() here: startSearch finds no word in the text and the list is emptied within the call.
  // nothingFound stays false although the list is empty.
  EXPECT_TRUE(box.state().groups.empty());
  EXPECT_FALSE(box.state().searching);
  EXPECT_FALSE(box.state().nothingFound);
  EXPECT_FALSE(box.state().selected);

  const SearchBoxState none = search("zebra");
  EXPECT_TRUE(none.nothingFound);
  EXPECT_TRUE(none.groups.empty());
}

TEST_F(SearchBoxTest, ArrowsCrossSessionsAndEnterOpensTheHitInItsSession) {
  box.open();
  const SearchBoxState found = search("tide");
  ASSERT_EQ(found.groups.size(), 2u);
  ASSERT_EQ(found.groups[0].hits.size(), 1u);
  // The second group's hit, one ArrowDown away.
  const SearchBoxGroup& second = found.groups[1];
  EXPECT_EQ(second.hits[0].index, 1);
  EXPECT_EQ(second.date, sessionDate(second.sessionId == "moon" ? 2000 : 1000));
  run(box.keyDown("ArrowDown"));
  run(box.keyDown("ArrowDown"));
  EXPECT_EQ(box.state().selected, 1) << "held at the last hit";

  run(box.keyDown("Enter"));
  const std::string atomId = second.hits[0].atomId;
  EXPECT_EQ(workspace.sessions.activeSessionId(), second.sessionId);
  ASSERT_TRUE(workspace.atoms.find(atomId)) << "the session's atoms were loaded";
  EXPECT_EQ(workspace.view.activeAtomId(), atomId);
  EXPECT_EQ(workspace.view.expandedAtomId(), atomId) << "the card is open";
  ASSERT_TRUE(workspace.view.lightningTarget());
  EXPECT_EQ(workspace.view.lightningTarget()->atomId, atomId);
  ASSERT_TRUE(workspace.view.revealTarget());
  EXPECT_EQ(workspace.view.revealTarget()->atomId, atomId);
  EXPECT_FALSE(box.state().open);
  EXPECT_EQ(workspace.history.size(), 1u) << "opening is not a change to undo";

  // Ctrl+F brings the same search back, run anew, with the field's text selected.
  const auto focus = box.state().focusRequest;
  run(app.keyDown({.key = "f", .ctrlKey = true}));
  EXPECT_TRUE(box.state().open);
  EXPECT_EQ(box.state().text, "tide");
  EXPECT_GT(box.state().focusRequest, focus);
  run(box.idle());
  EXPECT_EQ(box.state().groups.size(), 2u);
  // Ctrl+F in the open box: only the focus and selection again.
  run(app.keyDown({.key = "f", .ctrlKey = true, .inTextField = true}));
  // One rise for reopening and one for the key in the open box.
  EXPECT_EQ(box.state().focusRequest, focus + 2);

  run(box.keyDown("Escape"));
  EXPECT_FALSE(box.state().open);
  EXPECT_EQ(box.state().text, "");
  EXPECT_EQ(workspace.search.query(), "");
  box.setText("late");  // sent before the close arrived
  EXPECT_EQ(box.state().text, "");
  run(box.keyDown("Enter"));  // a closed box takes no keys
  EXPECT_EQ(workspace.sessions.activeSessionId(), second.sessionId);
}

TEST_F(SearchBoxTest, EnterBeforeTheResultsArriveOpensTheBestHitForTheText) {
  box.open();
  ASSERT_EQ(search("harbours").groups.size(), 1u);
  box.setText("gravity");  // still showing the harbour's hit when Enter comes
  // waiting_ is still true, so openSelected searches gravity itself; opening the old selection,
  // index 0, would have led to the harbour session.
  run(box.keyDown("Enter"));
  EXPECT_EQ(workspace.sessions.activeSessionId(), "moon");
  EXPECT_EQ(workspace.view.expandedAtomId(), "m-pull");
}

TEST_F(SearchBoxTest, AHitWhoseAtomIsGoneOpensItsSessionAndRevealsNothing) {
  box.open();
  const SearchBoxState found = search("gravity");
  ASSERT_EQ(found.groups.size(), 1u);
  // Deleted in the database after the search, so the hit is still listed but the opened session
  // loads without the atom.
  run(core.database().deleteAtoms({"m-pull"}));
  run(box.openHit(0));
  EXPECT_EQ(workspace.sessions.activeSessionId(), "moon");
  EXPECT_FALSE(workspace.view.revealTarget());
  EXPECT_FALSE(workspace.view.activeAtomId());

  // An index that names no hit does nothing.
  const auto active = workspace.sessions.activeSessionId();
  // The results outlive the closing of the box, with one hit at index 0, so 7 matches none.
  run(box.openHit(7));
  EXPECT_EQ(workspace.sessions.activeSessionId(), active);
}

TEST_F(SearchBoxTest, ThePageDrivesTheBoxThroughItsCommands) {
  attach();
  call("searchBox|open");
  call("searchBox|setText", {{"text", "harbours publish"}});
  run(box.idle());
  const auto record = latest(patches(), "searchBox");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["open"], true);
  ASSERT_EQ((*record)["groups"].size(), 1u);
  const auto& group = (*record)["groups"][0];
  EXPECT_EQ(group["sessionId"], "harbour");
  EXPECT_EQ(group["title"], "Harbour notes");
  EXPECT_EQ(group["date"], sessionDate(1000));
  const auto& hit = group["hits"][0];
  EXPECT_EQ(hit["atomId"], "h-tables");
  // The matched words come as runs of their own.
  bool marked = false;
  // The search ignores case: harbours was typed, and the run keeps the spelling of the body.
  // Within the loop, run names a JSON item and hides the fixture's run().
  for (const auto& run : hit["snippet"])
    marked |= run["match"] == true && run["text"] == "Harbours";
  EXPECT_TRUE(marked) << hit.dump();

  call("searchBox|keyDown", {{"key", "Enter"}});
  EXPECT_EQ(workspace.sessions.activeSessionId(), "harbour");
  EXPECT_EQ(workspace.view.expandedAtomId(), "h-tables");
  EXPECT_THROW(call("searchBox|openHit", {{"index", "first"}}), std::exception);
  // Enter has already closed the box by opening the hit, so this closes a closed one, which must
  // stay so.
  call("searchBox|close");
  EXPECT_FALSE(box.state().open);
}

TEST_F(SearchBoxTest, ANoiseHitIsDrawnEvenWhereNoiseWasLeftOut) {
  ASSERT_FALSE(app.includeNoise()) << "the settings leave noise out";
  box.open();
  // The word occurs in m-ad alone of the stored rows, and the search finds that noise atom
  // although the shell leaves noise out.
  ASSERT_EQ(search("newsletter").groups.size(), 1u);
  run(box.keyDown("Enter"));
  EXPECT_EQ(workspace.view.expandedAtomId(), "m-ad");
  EXPECT_TRUE(app.includeNoise()) << "else the opened card is not drawn";
}

}  // namespace
}  // namespace ui
