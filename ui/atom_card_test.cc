/*
 * Checks the card code on three levels, from pure functions to the wire. The first tests feed
 * plain values to the functions that derive a card's title, expandability, popup mode and colours.
 * The next drive AtomCards over real stores and a database: a command changes memory at once, its
 * saves and searches go on in the background, and a test waits with finish() before it reads rows
 * or log lines. The last ones send the same commands as named bridge calls and read back the
 * patches the page would get. State is shared through the fixture's view, settings and stores, so
 * the order of the steps inside a test matters.
 */
#include "ui/atom_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "store/stores_testing.h"
#include "ui/workspace_testing.h"

namespace ui {
namespace {

using store::Position;

// ---- what a card shows ---------------------------------------------------------------

TEST(AtomCardValuesTest, DisplayTitleCutsAfterSixtyCharacters) {
  // Sixty characters are the longest title shown whole. The ellipsis comes on top of the sixty, so
  // a cut title is sixty-one characters long.
  const std::string sixty(60, 'a');
  EXPECT_EQ(displayTitle(sixty), sixty);
  EXPECT_EQ(displayTitle(sixty + "b"), sixty + "…");
  EXPECT_EQ(displayTitle(""), "");
  // Characters count as the page counts them: one outside the Basic Multilingual Plane is
  // two, and a cut never splits one.
  std::string faces;
  // Each face is four bytes in UTF-8 and counts as two characters, so thirty of them make exactly
  // sixty and still fit.
  for (int i = 0; i < 30; ++i) faces += "😀";
  EXPECT_EQ(displayTitle(faces), faces);
  // The x takes one place and 29 faces bring the count to 59. The thirtieth would need places 60
  // and 61, so it is dropped whole and the title ends one short of the limit. substr counts bytes,
  // hence 29 * 4.
  EXPECT_EQ(displayTitle("x" + faces), "x" + faces.substr(0, 29 * 4) + "…");
  std::string accents;
  // An accented letter is two bytes but one character: 59 of them plus "a" reach sixty and only
  // "b" is cut. A limit counted in bytes would cut after thirty letters.
  for (int i = 0; i < 59; ++i) accents += "é";
  EXPECT_EQ(displayTitle(accents + "ab"), accents + "a…");
}

TEST(AtomCardValuesTest, DistinctBodyAndExpandability) {
  struct Case {
    const char* title;
    const char* body;
    bool distinct;
  };
  // Title and body are compared with the white space at their ends ignored, and the no-break space
  // counts as white space. A blank body is not distinct, while an empty title leaves a real body
  // distinct.
  for (const Case& c : std::vector<Case>{{"Title", "Body", true},
                                         {"Title", "  Title \n", false},
                                         {" Same", "Same\u00a0", false},
                                         {"Title", " \t\n", false},
                                         {"", "Body", true}}) {
    model::Atom atom;
    atom.title = c.title;
    atom.body = c.body;
    EXPECT_EQ(hasDistinctBody(atom), c.distinct) << c.title << " / " << c.body;
  }

  // The base case has raw content and neither flag set. Each variation below changes one
  // condition, so a failure points at the rule that broke.
  model::Atom fresh;
  fresh.raw_content = "<h2>x</h2>";
  EXPECT_TRUE(canExpand(fresh, false));
  EXPECT_FALSE(canExpand(fresh, true)) << "children on the canvas";
  auto parsed = fresh;
  parsed.children_parsed = true;
  EXPECT_FALSE(canExpand(parsed, false));
  auto unstructured = fresh;
  unstructured.unstructured = true;
  EXPECT_FALSE(canExpand(unstructured, false));
  EXPECT_FALSE(canExpand(model::Atom{}, false)) << "nothing to expand";
}

TEST(AtomCardValuesTest, PopupModeFollowsItsPriority) {
  struct Case {
    CardState state;
    bool unstructured;
    PopupMode mode;
  };
  // Starts from a default CardState and lets the caller set just the flags that matter for the
  // case.
  auto with = [](auto set) {
    CardState s;
    set(s);
    return s;
  };
  // With each of these flags on at once, the first case shows that editing wins over the rest, the
  // unstructured popup included.
  const CardState everything = with(
      [](CardState& s) { s.editing = s.insertMenuOpen = s.confirmDelete = s.paletteOpen = true; });
  // The cases walk down the priority: editing, unstructured, insert menu, delete confirmation,
  // actions. Each of the first four has a lower-ranked flag set as well, so swapping two checks in
  // popupMode makes a case fail. An open palette has no mode of its own and stays within kActions.
  const std::vector<Case> cases{
      {everything, true, PopupMode::kEditing},
      {with([](CardState& s) { s.insertMenuOpen = s.confirmDelete = true; }), true,
       PopupMode::kUnstructured},
      {with([](CardState& s) { s.insertMenuOpen = s.confirmDelete = true; }), false,
       PopupMode::kInsert},
      {with([](CardState& s) { s.confirmDelete = s.paletteOpen = true; }), false,
       PopupMode::kConfirmDelete},
      {with([](CardState& s) { s.paletteOpen = true; }), false, PopupMode::kActions},
      {CardState{}, false, PopupMode::kActions},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(popupMode(cases[i].state, cases[i].unstructured), cases[i].mode) << "case " << i;
  }
}

TEST(AtomCardValuesTest, ColoursTurnIntoHexAndFadeByLevel) {
  struct Case {
    const char* color;
    std::optional<std::string> hex;
  };
  // Hex input keeps its letter case, loses its alpha digits and has short forms doubled. Channels
  // in rgb() are rounded, so 42.5 becomes 43 (2b), 0.4 becomes 0 and .6 becomes 1. A channel over
  // 255 is held at 255, but a minus sign makes the whole text invalid. Spaces are accepted after a
  // comma, not after the bracket, and the function name must be lower case.
  const std::vector<Case> cases{
      {"#2b7fd4", "#2b7fd4"},
      {"#2B7FD4", "#2B7FD4"},
      {"#2b7fd480", "#2b7fd4"},
      {"#abc", "#aabbcc"},
      {"#abcd", "#aabbcc"},
      {"rgb(43,127,212)", "#2b7fd4"},
      {"rgba(43, 127,  212, 0.5)", "#2b7fd4"},
      {"rgb(42.5,0.4,.6)", "#2b0001"},
      {"rgb(300,-1,0)", std::nullopt},
      {"rgb(300,255,0)", "#ffff00"},
      {"rgb( 43,127,212)", std::nullopt},
      {"RGB(43,127,212)", std::nullopt},
      {"#zzzzzz", std::nullopt},
      {"#12345", std::nullopt},
      {"hsl(10,20%,30%)", std::nullopt},
      {"blue", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hexColor(c.color), c.hex) << c.color;

  // The alphas follow 0.72 to the power of the level, rounded to two places: level 2 gives 0.5184,
  // so 0.52, and level 3 gives 0.373, so 0.37. Level 7 would come to 0.10 and is held at the floor
  // of 0.12, as is level 8.
  const std::vector<const char*> faded{"rgba(43,127,212,0.72)", "rgba(43,127,212,0.52)",
                                       "rgba(43,127,212,0.37)", "rgba(43,127,212,0.27)",
                                       "rgba(43,127,212,0.19)", "rgba(43,127,212,0.14)",
                                       "rgba(43,127,212,0.12)", "rgba(43,127,212,0.12)"};
  for (int level = 1; level <= 8; ++level) {
    EXPECT_EQ(fadedColor("#2b7fd4", level), faded[level - 1]) << "level " << level;
  }
  // Upper-case digits are read too: 7A is 122 and 1A is 26.
  EXPECT_EQ(fadedColor("#7A1A1A", 1), "rgba(122,26,26,0.72)");
}

// ---- the cards over the real stores --------------------------------------------------

class AtomCardTest : public store::StoresFixture {
 protected:
  // addExistingSession also makes the session the active one. Pasting depends on that: with no
  // active session, a click in drop mode does nothing.
  AtomCardTest() {
    store::Session session;
    session.id = "s1";
    session.title = "Session s1";
    sessions.addExistingSession(session);
    base::setLogSinkForTesting([this](std::string_view line) { logged.emplace_back(line); });
  }
  // The sink holds a pointer to this fixture, so it is taken out in the destructor's body, before
  // the members it writes to are destroyed.
  ~AtomCardTest() override { base::setLogSinkForTesting({}); }
  // Background work of the cards still uses the stores, so it has to end before the base fixture
  // takes them down.
  void TearDown() override {
    run(cards.idle());
    StoresFixture::TearDown();
  }
  // Commands return before their saves are done. Call this before checking rows, log lines about a
  // failed save, or the snapshot that follows a paste.
  void finish() { run(cards.idle()); }
  // Compares only the start of a line, because the rest can carry error text from the database
  // that a test should not depend on.
  bool loggedStartingWith(std::string_view prefix) const {
    for (const auto& line : logged) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  // A missing row and a row without a colour both give nullopt, so an empty result alone does not
  // prove that the atom is stored.
  std::optional<std::string> storedColor(const std::string& id) {
    auto row = stored(id);
    return row ? row->color : std::nullopt;
  }

  // Notifies when the test changes `settings`, as the settings store would.
  struct SettingsChanges : base::Observable {
    void changed() { notify(); }
  };

  // Tests write to this directly after the cards are built, and the cards go by its current values
  // the next time they need them.
  model::Settings settings;
  SettingsChanges settingsChanges;
  bool includeNoise = true;
  ViewState view{atoms, expansions};
  // Built from the view, the settings and the flag above, so it must stay declared after them.
  // Members are destroyed in reverse order, which also makes the cards go before what they refer
  // to.
  AtomCards cards{{view, atoms, expansions, links, clipboard, sessions, settings, settingsChanges,
                   [this] { return includeNoise; }}};
  // Last: the log sink writes here until the fixture goes.
  std::vector<std::string> logged;
};

TEST_F(AtomCardTest, AClickOpensTheCardAndKeepsItOpen) {
  addSaved({atom("a"), atom("b")});
  // With neither drop mode nor link mode on, one click sets two separate things in the view: the
  // active atom and the expanded one.
  cards.click("a");
  EXPECT_EQ(view.activeAtomId(), "a");
  EXPECT_EQ(view.expandedAtomId(), "a");
  cards.click("a");
  EXPECT_EQ(view.expandedAtomId(), "a") << "a click on the open card leaves it open";
  cards.click("b");
  EXPECT_EQ(view.activeAtomId(), "b");
  EXPECT_EQ(view.expandedAtomId(), "b");
}

TEST_F(AtomCardTest, InDropModeAClickPastesTheEntryAsAChildAndSnapshotsOnceSaved) {
  // The source has a child so that the clipboard entry holds two atoms, and the paste must bring
  // the child along under its new parent.
  addSaved({placed(atom("src"), 100, 0), placed(atom("kid", "src"), 100, 130),
            placed(atom("target"), 500, 200)});
  clipboard.copy("src");
  clipboard.startDrop(0);
  // Counted after the copy and the start of drop mode, so the later difference can come only from
  // the paste.
  const auto snapshots = history.size();
  cards.click("target");
  EXPECT_FALSE(clipboard.pendingDropIndex());
  EXPECT_FALSE(view.expandedAtomId()) << "the click pastes instead of opening";
  ASSERT_EQ(atoms.children("target").size(), 1u);
  const auto pasted = atoms.children("target").front();
  EXPECT_EQ(pasted->title, "Title src");
  // The target has no children yet, so the pasted atom lands straight below it: same x, and y is
  // 200 + 130 = 330.
  EXPECT_EQ(at(pasted->id), (Position{500, 330}));
  finish();
  // Checked only after finish(), because the snapshot of a paste waits for its save. A colour
  // change, by contrast, takes its snapshot at once.
  EXPECT_EQ(history.size(), snapshots + 1);
  EXPECT_TRUE(stored(pasted->id));
  ASSERT_EQ(atoms.children(pasted->id).size(), 1u);
  EXPECT_TRUE(stored(atoms.children(pasted->id).front()->id));

  // Undo takes the whole paste back in one step.
  run(view.applySnapshot(*history.travel(-1)));
  EXPECT_TRUE(atoms.children("target").empty());
}

TEST_F(AtomCardTest, ADropOnAnAtomNotWrittenYetWritesItFirst) {
  addSaved({placed(atom("src"), 0, 0), placed(atom("r"), 100, 100)});
  // The inserted atom is in memory but has no row yet, which is what makes the drop on it a
  // special case.
  view.insertAtomChild("r");
  const std::string inserted = *view.insertingAtomId();
  clipboard.copy("src");
  clipboard.startDrop(0);
  cards.click(inserted);
  finish();
  // The message after << is evaluated only when the check fails. By then at least one line has
  // been logged, so front() is not called on an empty vector.
  EXPECT_FALSE(loggedStartingWith("[korvi:db] saveAtoms paste")) << logged.front();
  EXPECT_TRUE(stored(inserted)) << "the pasted child's parent is stored with it";
  EXPECT_TRUE(stored(atoms.children(inserted).front()->id));
}

TEST_F(AtomCardTest, DropModeWithoutASessionWaitsAndAFailedSaveIsLoggedWithoutSnapshot) {
  addSaved({atom("src"), atom("target")});
  clipboard.copy("src");
  clipboard.startDrop(0);
  // Removes the only session, so none is active when the click comes.
  sessions.deleteSession("s1");
  cards.click("target");
  EXPECT_EQ(clipboard.pendingDropIndex(), 0u) << "nothing pasted, drop mode stays on";
  EXPECT_TRUE(atoms.children("target").empty());

  // A session whose row was never written: the save of the pasted atoms fails.
  store::Session unsaved;
  unsaved.id = "unsaved";
  sessions.addExistingSession(unsaved);
  const auto snapshots = history.size();
  // Drop mode is still on from startDrop above, so this click pastes the same entry, now into the
  // unsaved session.
  cards.click("target");
  finish();
  EXPECT_TRUE(loggedStartingWith("[korvi:db] saveAtoms paste "));
  EXPECT_EQ(history.size(), snapshots) << "no snapshot after a failed save";
  EXPECT_EQ(atoms.children("target").size(), 1u) << "the pasted atoms stay";
  // Drop mode ends with the paste itself and does not depend on the save succeeding.
  EXPECT_FALSE(clipboard.pendingDropIndex());
}

TEST_F(AtomCardTest, InLinkModeClicksPickTheEndsOfALink) {
  addSaved({atom("a"), atom("b"), atom("c")});
  // Puts the view in link mode, where a click picks an end of a link instead of opening a card.
  view.setSkiaActive(true);
  cards.click("a");
  EXPECT_EQ(links.linkSourceId(), "a");
  EXPECT_FALSE(view.expandedAtomId()) << "link clicks open nothing";
  cards.click("a");
  EXPECT_FALSE(links.linkSourceId()) << "a second click on the source clears it";

  cards.click("a");
  // The second, different atom completes the link and clears the source. The next two clicks name
  // the same pair in reverse and must add nothing.
  cards.click("b");
  EXPECT_FALSE(links.linkSourceId());
  cards.click("b");
  cards.click("a");
  finish();
  ASSERT_EQ(links.links().size(), 1u) << "one link per pair, either way";
  EXPECT_EQ(links.links()[0].from_id, "a");
  EXPECT_EQ(links.links()[0].to_id, "b");
  EXPECT_EQ(run(db.loadSkiaLinks("s1")).size(), 1u);
  // Clicks in link mode leave the active atom alone as well as the expanded one.
  EXPECT_FALSE(view.activeAtomId());
}

TEST_F(AtomCardTest, AFailedLinkIsLoggedAndTheSourceClearedAllTheSame) {
  addSaved({atom("a"), atom("b")});
  // Without its table the link cannot be written, which forces the failure in the save and not in
  // the picking of the two ends.
  exec("DROP TABLE skia_links");
  view.setSkiaActive(true);
  cards.click("a");
  cards.click("b");
  // Checked before finish(): the source is cleared with the click and does not wait for the result
  // of the save.
  EXPECT_FALSE(links.linkSourceId());
  finish();
  EXPECT_TRUE(loggedStartingWith("[korvi:skia] createLink "));
}

TEST_F(AtomCardTest, ExpandAndDeepSearchFollowTheParserMode) {
  struct Case {
    const char* mode;
    bool deepSearch;
    const char* called;
  };
  // The first four cases expand, the last three search deeply. Keep the chain case at index 4: it
  // sets the lightning target, nothing here clears it again, and the check at the end of the loop
  // counts on that order.
  const std::vector<Case> cases{
      {"ai", false, "markdown"},        {"syntactic", false, "html"},
      {"semantic", false, "decompose"}, {"manual", false, "decompose"},
      {"syntactic", true, "chain"},     {"ai", true, "decompose"},
      {"semantic", true, "decompose"},
  };
  std::string called;
  // The child's id is built from its atom's, so each round stores a row of its own and cannot pass
  // on a row left by an earlier one.
  auto child = [](const model::Atom& a, const std::string& s) {
    return std::vector<model::Atom>{withRaw(atom(a.id + "-kid", a.id, s), "k")};
  };
  script.calls.splitAtomMarkdown = [&](model::Atom a, std::string s) {
    called = "markdown";
    return base::ready(child(a, s));
  };
  script.calls.splitAtomSyntactic = [&](model::Atom a, std::string s) {
    called = "html";
    return base::ready(child(a, s));
  };
  script.calls.decomposeAtom = [&](model::Atom a, std::string s,
                                   std::optional<model::DecomposeContext>) {
    called = "decompose";
    return base::ready(child(a, s));
  };
  script.calls.decomposeInChain = [&](model::Atom a, std::vector<model::ChainLink>, std::string s) {
    called = "chain";
    return base::ready(child(a, s));
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "atom" + std::to_string(i);
    addSaved({withRaw(atom(id), "## One\n## Two")});
    settings.parserMode = base::Choice<model::ParserMode>::fromText(c.mode);
    cards.click(id);
    // Cleared after the click, so that only the call made by expand or deepSearch is recorded.
    called.clear();
    c.deepSearch ? cards.deepSearch(id) : cards.expand(id);
    // Checked before finish(): the card closes when the work starts, not when its children arrive.
    EXPECT_FALSE(view.expandedAtomId()) << "the card closes";
    finish();
    EXPECT_EQ(called, c.called) << c.mode << (c.deepSearch ? " DeepSearch" : " +");
    EXPECT_TRUE(stored(id + "-kid")) << c.mode;
    EXPECT_EQ(view.lightningTarget().has_value(), i >= 4)
        << "the chain flashes from the first chain exploration on";
  }
}

TEST_F(AtomCardTest, ExpandingAnotherCardLeavesTheOpenOneOpenAndFailuresAreLogged) {
  addSaved({withRaw(atom("a"), "text"), atom("open")});
  settings.parserMode = model::ParserMode::kAi;
  // This lambda has no co_await or co_return, so it is no coroutine. It throws from the call
  // itself, before any task exists, and the expansion has to catch that as well.
  script.calls.splitAtomMarkdown = [](model::Atom,
                                      std::string) -> base::Task<std::vector<model::Atom>> {
    throw std::runtime_error("no structure here");
  };
  cards.click("open");
  cards.expand("a");
  // Expanding closes a card only if it is the expanded atom's own. Here "a" is expanded while
  // "open" is showing.
  EXPECT_EQ(view.expandedAtomId(), "open");
  finish();
  EXPECT_TRUE(loggedStartingWith("[korvi:parse] expandAtomMarkdown no structure here"));
  // The mark for a running parse must be removed on failure too, or the atom would stay shown as
  // busy.
  EXPECT_TRUE(expansions.deepParsingIds().empty());
}

TEST_F(AtomCardTest, HeadAndRelevance) {
  addSaved({atom("a")});
  cards.click("a");
  cards.toggleHead("a");
  EXPECT_EQ(view.headAtomId(), "a");
  EXPECT_FALSE(view.expandedAtomId());
  // Entering head mode closed the card, so it is opened again to show that leaving head mode does
  // not close it.
  cards.click("a");
  cards.toggleHead("a");
  EXPECT_FALSE(view.headAtomId());
  EXPECT_EQ(view.expandedAtomId(), "a") << "leaving head mode keeps the card open";

  cards.toggleRelevant("a");
  EXPECT_TRUE(atoms.find("a")->relevant);
  EXPECT_FALSE(view.expandedAtomId());
  cards.toggleRelevant("a");
  EXPECT_FALSE(atoms.find("a")->relevant);
}

TEST_F(AtomCardTest, AColourIsOneSnapshotAndClosesThePalette) {
  addSaved({atom("a")});
  cards.togglePalette("a");
  EXPECT_TRUE(cards.state("a").paletteOpen);
  const auto snapshots = history.size();
  cards.setColor("a", "#b85c38");
  // The snapshot is there before finish(), so one step of history exists as soon as the colour is
  // set.
  EXPECT_EQ(history.size(), snapshots + 1);
  EXPECT_FALSE(cards.state("a").paletteOpen);
  finish();
  EXPECT_EQ(storedColor("a"), "#b85c38");

  // run() waits until the snapshot is applied to the database as well, so the row can be read next
  // without finish().
  run(view.applySnapshot(*history.travel(-1)));
  EXPECT_FALSE(atoms.find("a")->color) << "undone in one step";
  EXPECT_FALSE(storedColor("a"));
  cards.setColor("a", "#1b3464");
  // nullopt removes the colour from the atom and from its row.
  cards.setColor("a", std::nullopt);
  finish();
  EXPECT_FALSE(storedColor("a"));
}

TEST_F(AtomCardTest, PropagationFadesEveryLevelWithOneSnapshotAfterTheWalk) {
  // A chain nine levels deep below "top", and a second child with a child of its own.
  std::vector<model::Atom> list{atom("top"), atom("side", "top"), atom("side1", "side")};
  std::string parent = "top";
  // Nine levels take the chain past level 7, where the alpha reaches its floor, so l7 and l9 must
  // come out the same.
  for (int level = 1; level <= 9; ++level) {
    const std::string id = "l" + std::to_string(level);
    list.push_back(atom(id, parent));
    parent = id;
  }
  list.push_back(atom("other"));
  addSaved(std::move(list));
  cards.setColor("top", "#2b7fd4");
  // A coloured atom outside the subtree of "top" shows that the walk keeps to descendants.
  cards.setColor("other", "#7a1a1a");
  cards.togglePalette("top");
  const auto snapshots = history.size();
  cards.propagateColor("top");
  // Eleven atoms change colour, yet the history grows by one.
  EXPECT_EQ(history.size(), snapshots + 1);
  EXPECT_TRUE(cards.state("top").paletteOpen) << "the palette stays open";
  finish();
  // The level is the depth below the atom the walk starts from, so "side" and "l1" both get level
  // 1. Siblings do not add to each other's depth.
  const std::vector<std::pair<const char*, const char*>> expected{
      {"side", "rgba(43,127,212,0.72)"}, {"side1", "rgba(43,127,212,0.52)"},
      {"l1", "rgba(43,127,212,0.72)"},   {"l2", "rgba(43,127,212,0.52)"},
      {"l3", "rgba(43,127,212,0.37)"},   {"l4", "rgba(43,127,212,0.27)"},
      {"l5", "rgba(43,127,212,0.19)"},   {"l6", "rgba(43,127,212,0.14)"},
      {"l7", "rgba(43,127,212,0.12)"},   {"l9", "rgba(43,127,212,0.12)"}};
  for (const auto& [id, color] : expected) {
    EXPECT_EQ(storedColor(id), color) << id;
    EXPECT_EQ(atoms.find(id)->color, color) << id;
  }
  EXPECT_EQ(storedColor("top"), "#2b7fd4");
  EXPECT_EQ(storedColor("other"), "#7a1a1a");

  // From a propagated colour the walk starts again from its rgb.
  cards.propagateColor("l1");
  finish();
  EXPECT_EQ(storedColor("l2"), "rgba(43,127,212,0.72)");

  // Propagating from an atom without a colour clears the descendants instead of leaving them as
  // they are.
  cards.setColor("top", std::nullopt);
  cards.propagateColor("top");
  finish();
  for (const auto& [id, color] : expected) EXPECT_FALSE(storedColor(id)) << id;
  EXPECT_EQ(storedColor("other"), "#7a1a1a");

  run(view.applySnapshot(*history.travel(-1)));
  // One step back lands after the walk from l1, not the first one from "top". l3 is two levels
  // below l1, hence 0.52 instead of its earlier 0.37.
  EXPECT_EQ(atoms.find("l3")->color, "rgba(43,127,212,0.52)") << "the walk is one undo step";
  EXPECT_EQ(atoms.find("l9")->color, "rgba(43,127,212,0.12)");
}

TEST_F(AtomCardTest, EditingSavesTrimmedTextsAndAnEmptyTitleNothing) {
  auto a = atom("a");
  a.body = "old body";
  addSaved({a});
  cards.click("a");
  cards.startEditing("a");
  EXPECT_EQ(cards.state("a").editTitle, "Title a");
  EXPECT_EQ(cards.state("a").editBody, "old body");
  EXPECT_EQ(popupMode(cards.state("a"), false), PopupMode::kEditing);
  cards.toggleEditFullscreen("a");
  cards.setEditTexts("a", "  New title \n", "\tnew body  ");
  const auto snapshots = history.size();
  run(cards.saveEdit("a"));
  // Comparing with a default CardState covers the draft texts and the fullscreen flag together, so
  // a field left behind by the save would show here.
  EXPECT_EQ(cards.state("a"), CardState{}) << "the editor and its enlargement end";
  EXPECT_EQ(atoms.find("a")->title, "New title");
  EXPECT_EQ(stored("a")->body, "new body");
  EXPECT_EQ(history.size(), snapshots + 1);

  cards.startEditing("a");
  // The title is blank once trimmed. The save then drops the body too, although that had real
  // text, and still closes the editor.
  cards.setEditTexts("a", "  ", "kept out");
  run(cards.saveEdit("a"));
  EXPECT_FALSE(cards.state("a").editing);
  EXPECT_EQ(stored("a")->title, "New title");
  EXPECT_EQ(atoms.find("a")->body, "new body");
  EXPECT_EQ(history.size(), snapshots + 1) << "an empty title saves nothing";

  cards.startEditing("a");
  cards.setEditTexts("a", "Changed", "changed");
  cards.toggleEditFullscreen("a");
  // Cancelling discards the draft texts and the enlargement, and the atom keeps its stored title.
  cards.cancelEdit("a");
  EXPECT_EQ(cards.state("a"), CardState{});
  EXPECT_EQ(atoms.find("a")->title, "New title");
}

TEST_F(AtomCardTest, AFailedSaveOfAnEditIsLoggedAndTheEditorCloses) {
  addSaved({atom("a")});
  exec("DROP TABLE atoms");
  cards.startEditing("a");
  cards.setEditTexts("a", "New", "");
  // The task ends normally although the write fails: the error goes to the log and does not reach
  // the caller.
  run(cards.saveEdit("a"));
  EXPECT_TRUE(loggedStartingWith("[korvi:db] saveAtoms "));
  EXPECT_FALSE(cards.state("a").editing);
  EXPECT_EQ(atoms.find("a")->title, "New") << "memory keeps the edit";
}

TEST_F(AtomCardTest, AnInsertedAtomOpensInItsEditorWhenItsCardAppears) {
  addSaved({placed(atom("a"), 100, 100), placed(atom("k", "a"), 100, 230)});
  cards.click("a");
  cards.openInsertMenu("a");
  EXPECT_EQ(popupMode(cards.state("a"), false), PopupMode::kInsert);
  cards.insertChild("a");
  EXPECT_FALSE(cards.state("a").insertMenuOpen);
  // The view keeps this id from the insertion until the atom's card is shown. cardShown uses it to
  // tell which card should open in its editor.
  const std::string inserted = *view.insertingAtomId();
  EXPECT_EQ(view.expandedAtomId(), inserted) << "the new atom is the open card";

  cards.cardShown("a");
  EXPECT_TRUE(view.insertingAtomId()) << "another card changes nothing";
  // Clears the pending id as it opens the editor, so showing the same card again would not restart
  // the editing.
  cards.cardShown(inserted);
  EXPECT_FALSE(view.insertingAtomId());
  EXPECT_TRUE(cards.state(inserted).editing);
  EXPECT_EQ(cards.state(inserted).editTitle, "New atom");
  EXPECT_EQ(cards.state(inserted).editBody, "");
  cards.setEditTexts(inserted, "Named", "");
  run(cards.saveEdit(inserted));
  EXPECT_EQ(stored(inserted)->title, "Named");

  cards.openInsertMenu("k");
  cards.insertAbove("k");
  // The new atom takes the place above "k" and so becomes its parent.
  EXPECT_EQ(parent("k"), view.insertingAtomId());
  cards.click("a");
  cards.intercalate("a");
  EXPECT_EQ(parent(*view.insertingAtomId()), "a");
  cards.openInsertMenu("a");
  cards.cancelInsert("a");
  EXPECT_EQ(cards.state("a"), CardState{});
}

TEST_F(AtomCardTest, DeleteAsksFirstOnlyWithChildrenAndTheConfirmationSurvivesAClose) {
  addSaved({atom("leaf"), atom("p"), atom("k", "p"), atom("k2", "k")});
  // The second argument says whether the atom has children. With false the atom is deleted at
  // once, with true the card only asks.
  cards.requestDelete("leaf", false);
  EXPECT_FALSE(atoms.find("leaf"));

  cards.click("p");
  cards.requestDelete("p", true);
  EXPECT_EQ(popupMode(cards.state("p"), false), PopupMode::kConfirmDelete);
  view.setExpanded(std::nullopt);  // a click on the canvas
  cards.click("p");
  // Collapsing the card through the view leaves its state untouched, so the question is still
  // there. Only cancelDelete, close or the deletion ends it.
  EXPECT_EQ(popupMode(cards.state("p"), false), PopupMode::kConfirmDelete);
  cards.cancelDelete("p");
  EXPECT_EQ(popupMode(cards.state("p"), false), PopupMode::kActions);

  cards.requestDelete("p", true);
  // Removes "p" alone. Its child "k" loses its parent and becomes a root, while "k2" stays below
  // "k" until deleteAll takes both.
  cards.deleteKeepChain("p");
  EXPECT_FALSE(atoms.find("p"));
  EXPECT_FALSE(parent("k")) << "the children move up";
  cards.deleteAll("k");
  EXPECT_FALSE(atoms.find("k2"));
  finish();
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(AtomCardTest, CopyCloseAndRetain) {
  addSaved({atom("a"), atom("k", "a"), atom("b")});
  cards.click("a");
  cards.copy("a");
  ASSERT_EQ(clipboard.entries().size(), 1u);
  // The entry holds the atom and its child, not just the card that was copied.
  EXPECT_EQ(clipboard.entries()[0].atoms.size(), 2u);
  EXPECT_FALSE(view.expandedAtomId());

  cards.click("a");
  cards.togglePalette("a");
  cards.requestDelete("a", true);
  cards.openInsertMenu("a");
  // Unlike a collapse through the view, close() resets the whole state: palette, delete question
  // and insert menu.
  cards.close("a");
  EXPECT_EQ(cards.state("a"), CardState{});
  EXPECT_FALSE(view.expandedAtomId());
  // A card whose state is back to the default has no entry, so the map holds only cards that
  // differ from a fresh one. state() gives the default for the others.
  EXPECT_TRUE(cards.states().empty()) << "fresh cards keep no state";

  cards.togglePalette("a");
  cards.togglePalette("b");
  // The argument lists the cards to keep, and the state of any card not in it is dropped.
  cards.retain({"b"});
  EXPECT_FALSE(cards.state("a").paletteOpen) << "a card that left the canvas starts fresh";
  EXPECT_TRUE(cards.state("b").paletteOpen);
}

TEST_F(AtomCardTest, ACardsStateGoesWhenTheCanvasStopsShowingIt) {
  auto noisy = atom("noisy");
  noisy.noise = true;
  addSaved({atom("a"), atom("k", "a"), atom("b"), noisy});
  // Posted turns run in posting order: this waits for the cards' own.
  auto turn = [this] {
    base::OneShot<void> done;
    base::post([done]() mutable { done.setValue(); });
    // Copies of a OneShot share one result, so the posted copy wakes this wait. It is passed as a
    // parameter because a coroutine keeps its parameters in its own frame, while captures would
    // live in a temporary lambda.
    run([](base::OneShot<void> wait) -> base::Task<void> { co_await wait; }(done));
  };
  // Sorted so that the comparisons do not depend on the order in which the map is walked.
  auto keeping = [this] {
    std::vector<std::string> ids;
    for (const auto& [id, state] : cards.states()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // An open palette differs from the default, which gives each of the four cards an entry that can
  // be dropped.
  for (const char* id : {"a", "k", "b", "noisy"}) cards.togglePalette(id);

  view.toggleCollapse("a");
  turn();
  EXPECT_EQ(keeping(), (std::vector<std::string>{"a", "b", "noisy"})) << "collapsed away";
  includeNoise = false;
  // Changing the plain bool notifies nobody. It is this change in the view that makes the cards
  // look again at what the canvas shows.
  view.setActive("b");
  turn();
  EXPECT_EQ(keeping(), (std::vector<std::string>{"a", "b"})) << "hidden as noise";
  // Head mode shows "b" and what is below it. "a" is a separate root, so its state goes.
  view.setHead("b");
  turn();
  EXPECT_EQ(keeping(), (std::vector<std::string>{"b"})) << "outside head mode";
  store::Session other;
  other.id = "s2";
  sessions.addExistingSession(other);  // and makes it active
  turn();
  EXPECT_TRUE(cards.states().empty()) << "another session";
}

TEST_F(AtomCardTest, TheUnstructuredRootRetriesOrIsKept) {
  auto root = withRaw(atom("root"), "plain text");
  root.unstructured = true;
  root.body = "plain text";
  addSaved({root, [] {
              auto other = atom("other");
              other.unstructured = true;
              return other;
            }()});
  // Holds back the answer, so the test can look at the atom while the retry is still running.
  base::OneShot<std::optional<std::vector<model::Atom>>> reply;
  script.calls.retryFirstLevel =
      [&](model::Atom, std::string) -> base::Task<std::optional<std::vector<model::Atom>>> {
    co_return co_await reply;
  };
  cards.click("root");
  EXPECT_EQ(popupMode(cards.state("root"), true), PopupMode::kUnstructured);
  cards.retryUnstructured("root");
  EXPECT_TRUE(expansions.retryingIds().contains("root"));
  reply.setValue(std::vector<model::Atom>{atom("found", "root")});
  finish();
  EXPECT_FALSE(atoms.find("root")->unstructured);
  EXPECT_TRUE(stored("found"));

  cards.click("other");
  // Clears the flag without a search and closes the card, so the text stays as one atom.
  cards.keepAsIs("other");
  EXPECT_FALSE(atoms.find("other")->unstructured);
  EXPECT_FALSE(view.expandedAtomId());
}

TEST_F(AtomCardTest, TheOpenCardsMediaFollowTheSettingsTheSessionAndTheAtom) {
  auto a = withRaw(atom("a"), "<img src='pic.png' alt='Pic'><a href='#top'>Top</a>");
  a.body = "![chart](https://x.example/c.png) [site](https://x.example)";
  addSaved({a, atom("b")});
  settings.parserMode = model::ParserMode::kSyntactic;
  // The media once the page media have been found.
  auto media = [this] {
    cards.openCardMedia();
    finish();
    return cards.openCardMedia();
  };
  cards.click("a");
  EXPECT_EQ(media(), CardMedia{}) << "media are off by default";

  settings.showMedia = true;
  CardMedia found = media();
  ASSERT_EQ(found.page.size(), 1u) << "#top without a page address is dropped";
  EXPECT_EQ(found.page[0].url, "pic.png");
  EXPECT_EQ(found.body.images.size(), 1u);
  EXPECT_EQ(found.body.links.size(), 1u);

  // With a page address, relative addresses can be resolved. The picture's becomes absolute, and
  // the #top link, dropped before, now counts.
  sessions.updateSession("s1", [](store::Session& s) { s.url = "https://page.example/a/"; });
  found = media();
  ASSERT_EQ(found.page.size(), 2u);
  EXPECT_EQ(found.page[0].url, "https://page.example/a/pic.png");
  EXPECT_EQ(found.page[1].url, "https://page.example/a/#top");

  // Recolouring changes the atom but neither its raw content nor its body. The found media are
  // reused, which is why no finish() is needed before the next call.
  cards.setColor("a", "#25d366");
  EXPECT_EQ(cards.openCardMedia().page.size(), 2u) << "unchanged inputs, same media at once";

  settings.parserMode = model::ParserMode::kAi;
  EXPECT_TRUE(media().page.empty()) << "page media only in syntactic mode";
  // The media of the body come from its own Markdown, so they do not depend on the parser mode.
  EXPECT_EQ(cards.openCardMedia().body.images.size(), 1u);

  cards.click("b");
  EXPECT_EQ(media(), CardMedia{});
  view.setExpanded(std::nullopt);
  EXPECT_EQ(media(), CardMedia{});
}

TEST_F(AtomCardTest, PageMediaAreFoundInTheBackgroundAndAStaleSearchIsDropped) {
  // Nesting that takes the HTML parser a while: the interface thread does not wait for it.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  addSaved({withRaw(atom("deep"), deep + "<img src='deep.png'>"),
            withRaw(atom("flat"), "<img src='flat.png'>")});
  settings.parserMode = model::ParserMode::kSyntactic;
  settings.showMedia = true;
  int notified = 0;
  auto subscription = cards.subscribe([&] { ++notified; });

  cards.click("deep");
  // This call does more than check: it starts the background search for "deep", which the next
  // card then makes stale.
  EXPECT_TRUE(cards.openCardMedia().page.empty()) << "not found on the interface thread";
  // Another card opens before the first search is done: its media alone arrive.
  cards.click("flat");
  EXPECT_TRUE(cards.openCardMedia().page.empty());
  // Set back to zero because the clicks can notify as well. From here on only arrivals are
  // counted.
  notified = 0;
  finish();
  EXPECT_EQ(notified, 1) << "one arrival, the stale search dropped";
  ASSERT_EQ(cards.openCardMedia().page.size(), 1u);
  EXPECT_EQ(cards.openCardMedia().page[0].url, "flat.png");

  // The media of a card no longer open are dropped when they arrive.
  cards.click("deep");
  cards.openCardMedia();
  view.setExpanded(std::nullopt);
  // Asking again with no card open is what makes the pending search stale, so its result arrives
  // without notifying anyone.
  cards.openCardMedia();
  notified = 0;
  finish();
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(cards.openCardMedia(), CardMedia{});
}

// ---- the cards through the bridge, as the page reaches them ---------------------------

class CardBridgeTest : public WorkspaceFixture {
 protected:
  // The shell started on the demo session and the page attached.
  void SetUp() override {
    start();
    attach();
    // Takes in the first card record, so that `held` is filled before a test makes its first call.
    card();
  }
  // The "card" record the page holds: the latest sent.
  base::Json card() {
    // Patches are sent only for changes. If there is no new "card" patch the last record still
    // holds, just as it does on the page.
    if (auto sent = latest(patches(), "card")) held = *sent;
    return held;
  }

  base::Json held;
  const std::string root{"00000001-0000-4000-8000-000000000001"};
  const std::string navigate{"00000001-0000-4000-8000-000000000002"};
  const std::string expand{"00000001-0000-4000-8000-000000000003"};
};

TEST_F(CardBridgeTest, TheOpenCardIsPublishedWithItsModeAndEditorAndAnEditIsStored) {
  call("card|click", {{"id", navigate}});
  base::Json open = card()["open"];
  EXPECT_EQ(open["id"], navigate);
  EXPECT_EQ(open["mode"], "actions");
  EXPECT_EQ(open["paletteOpen"], false);

  call("card|togglePalette", {{"id", navigate}});
  EXPECT_EQ(card()["open"]["paletteOpen"], true);
  call("card|startEditing", {{"id", navigate}});
  open = card()["open"];
  EXPECT_EQ(open["mode"], "editing");
  EXPECT_EQ(open["editTitle"], "Navigate");
  call("card|setEditTexts", {{"id", navigate}, {"title", "Nav"}, {"body", "half"}});
  EXPECT_EQ(card()["open"]["editTitle"], "Nav");
  call("card|toggleEditFullscreen", {{"id", navigate}});
  EXPECT_EQ(card()["open"]["editFullscreen"], true);

  // Save answers once the edit is stored.
  call("card|saveEdit", {{"id", navigate}, {"title", "  Moving around "}, {"body", " Pan. "}});
  // Read without settle(), because the answer to saveEdit already means that the row is written.
  const auto row = rows("SELECT title, body FROM atoms WHERE id = '" + navigate + "'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].at("title"), "Moving around");
  EXPECT_EQ(row[0].at("body"), "Pan.");
  open = card()["open"];
  EXPECT_EQ(open["mode"], "actions");
  EXPECT_EQ(open["editFullscreen"], false);

  call("card|close", {{"id", navigate}});
  EXPECT_TRUE(card()["open"].is_null());
}

TEST_F(CardBridgeTest, RowsCarryTheCardsDerivedValuesAndLinkModeItsShadow) {
  const std::string longTitle(61, 'x');
  // Sixty-one characters are one too many for the displayed title, and using the same text as body
  // makes the body not distinct.
  call("card|saveEdit", {{"id", expand}, {"title", longTitle}, {"body", longTitle}});
  const std::vector<base::Json> sent = patches();
  base::Json row;
  // Keeps the last "atoms" patch, which carries the row as it stands after the edit.
  for (const auto& patch : sent) {
    if (patch["store"] == "atoms") row = patch["upsert"].at(0);
  }
  EXPECT_EQ(row["displayTitle"], std::string(60, 'x') + "…");
  EXPECT_EQ(row["hasDistinctBody"], false);
  EXPECT_EQ(row["expandable"], false);

  // With allBut false the ids list the atoms in shadow, so an empty list dims nothing. With allBut
  // true the list turns round and names the atoms that stay lit.
  EXPECT_EQ(card()["shadow"], (base::Json{{"allBut", false}, {"ids", base::Json::array()}}));
  workspace.view.setSkiaActive(true);
  EXPECT_EQ(card()["shadow"]["allBut"], false) << "no active atom: only noise is dimmed";
  call("card|click", {{"id", navigate}});
  // The click was made in link mode, so it set a link source and no active atom. The source is
  // cleared and link mode left, the atom made active directly, and link mode entered again.
  workspace.links.setLinkSource(std::nullopt);
  workspace.view.setSkiaActive(false);
  workspace.view.setActive(navigate);
  workspace.view.setSkiaActive(true);
  // The active atom lights its ancestors, itself and its children.
  EXPECT_EQ(card()["shadow"], (base::Json{{"allBut", true}, {"ids", {root, navigate}}}));
}

TEST_F(CardBridgeTest, CommandsRefuseArgumentsTheyCannotTake) {
  // The inner catch checks the message and throws again, so EXPECT_THROW still sees the exception.
  // If it swallowed the exception, the outer check would fail, and without the outer check a call
  // that does not throw would pass unnoticed.
  EXPECT_THROW(
      {
        try {
          call("card|setColor", {{"color", "#7a1a1a"}});
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "command card|setColor missing required key id");
          throw;
        }
      },
      std::exception);
  call("card|setColor", {{"id", root}, {"color", "#7a1a1a"}});
  // A null colour is a valid value that clears the colour, whereas a missing id is refused.
  call("card|setColor", {{"id", navigate}, {"color", nullptr}});
  // setColor answers before its save is done, unlike saveEdit, so the write has to settle before
  // the row is read.
  settle();
  EXPECT_EQ(rows("SELECT color FROM atoms WHERE id = '" + root + "'")[0].at("color"), "#7a1a1a");
  call("atoms|toggleCollapse", {{"id", root}});
  EXPECT_TRUE(workspace.view.collapsedAtomIds().contains(root));
  call("atoms|toggleCluster", {{"id", root}});
  EXPECT_TRUE(workspace.view.clusterAtomIds().contains(root));
}

}  // namespace
}  // namespace ui
