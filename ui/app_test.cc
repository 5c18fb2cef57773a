/*
 * Drives the application shell through a test workspace: most tests start it, emit a page, press a
 * key or call a bridge command, and then compare the shell's state, the stores in memory and the
 * rows in the database. Whatever must influence start-up, such as edited settings, a broken
 * database file or an early page, has to be set up before start(). An import runs in a fixed
 * order: the emitted page opens the popup, the chosen mode consumes the page, and settle() comes
 * before the results are read. Key matching and the parser mode label are checked as plain
 * functions, without the fixture.
 */
#include "ui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "store/demo.h"
#include "ui/workspace_testing.h"

namespace ui {
namespace {

// The tests rely on this page yielding at least one atom, never on an exact number, so its wording
// can change as long as an import still finds something.
constexpr const char* kPageHtml =
    "<html><head><title>Tides</title></head><body><h1>Tides</h1><p>How the sea moves.</p>"
    "<h2>Spring tides</h2><p>At new and full moon.</p><h2>Neap tides</h2><p>At the quarters.</p>"
    "</body></html>";

// The HTML stays the same whatever title is passed, so a test can tell source_title apart from the
// title element inside the page.
base::ExtractPayload page(std::optional<std::string> title,
                          std::optional<std::string> url = "https://example.org/tides") {
  return {.html = kPageHtml, .source_url = std::move(url), .source_title = std::move(title)};
}

// The flags are positional, in the order ctrl, shift, text field: key("Escape", false, false,
// true) is Escape pressed inside a text field.
KeyDownCommand::Args key(std::string name, bool ctrl = false, bool shift = false,
                         bool inTextField = false) {
  return {.key = std::move(name), .ctrlKey = ctrl, .shiftKey = shift, .inTextField = inTextField};
}

class AppTest : public WorkspaceFixture {
 protected:
  // Must run before start(), so that start-up finds plain text where it expects its database file.
  void breakDatabase() {
    // An ofstream does not create directories; without this the write would fail silently and
    // start-up would meet a missing file instead of a broken one.
    std::filesystem::create_directories(databaseFile().parent_path());
    std::ofstream(databaseFile()) << "this is not a database, it is a shopping list\n";
  }

  // Matches only the fixed start of a log line, because the error text that follows can differ
  // between systems and library releases.
  bool loggedStartingWith(std::string_view prefix) const {
    return std::any_of(logged.begin(), logged.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

  const store::Session& session(const std::string& id) const {
    const store::Session* found = workspace.sessions.session(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }

  // Reads the atoms held in memory; storedAtoms() counts the database rows, and comparing the two
  // shows whether an import was written in full.
  std::vector<store::AtomPtr> atomsOf(const std::string& sessionId) const {
    std::vector<store::AtomPtr> out;
    for (const auto& atom : workspace.atoms.atoms())
      if (atom->session_id == sessionId) out.push_back(atom);
    return out;
  }

  std::size_t storedAtoms(const std::string& sessionId) {
    return rows("SELECT id FROM atoms WHERE session_id = '" + sessionId + "'").size();
  }

  // The page arrives and the user chooses `mode`.
  void extract(base::ExtractPayload payload, const std::string& mode) {
    pages.emit(payload);
    // ASSERT_TRUE leaves only this helper, not the calling test, so after a failure here the
    // caller's own checks still run and may fail as well.
    ASSERT_TRUE(app.state().extractPopupOpen);
    run(app.chooseExtractMode(mode));
    // Callers query the database right after extract(), so the writes the import started must be
    // finished by then.
    settle();
  }
};

// ---- start-up ------------------------------------------------------------------------

TEST_F(AppTest, AFreshStartShowsTheDemoSessionWithItsAtomsAndTheFirstSnapshot) {
  // Each value is set away from what the test could see by accident, and before start(), which is
  // what carries the settings into includeNoise, the active model and the token budget.
  core.settings().edit([](model::Settings& s) {
    s.noiseDefault = false;
    s.defaultModel = model::Provider::kGemini;
    s.tokenBudget = 5000;
  });
  EXPECT_FALSE(app.state().started);
  start();

  const AppState state = app.state();
  EXPECT_TRUE(state.started);
  EXPECT_FALSE(state.includeNoise);
  EXPECT_EQ(workspace.sessions.activeModel(), model::Provider::kGemini);
  EXPECT_EQ(workspace.sessions.tokenBudget(), 5000);
  // An assertion rather than an expectation, since front() on an empty list below would be
  // undefined.
  ASSERT_FALSE(workspace.sessions.sessions().empty());
  EXPECT_EQ(workspace.sessions.sessions().front().id, store::kDemoSessionId);
  EXPECT_EQ(workspace.sessions.activeSessionId(), std::string(store::kDemoSessionId));
  EXPECT_EQ(atomsOf("demo").size(), store::demoAtoms().size());
  // The single snapshot is the state just loaded, so there is nothing earlier to go back to and
  // canUndo() must be false.
  EXPECT_EQ(workspace.history.size(), 1u);
  EXPECT_FALSE(workspace.history.canUndo());
  EXPECT_TRUE(state.activeSessionHasAtoms);
  EXPECT_TRUE(state.inputBarShown);
  EXPECT_FALSE(state.keyBindings.empty());
  // The streamed front() is evaluated only when the check fails, which takes at least two lines,
  // so it is not called on an empty log.
  EXPECT_TRUE(logged.size() <= 1) << logged.front();  // the update check, which has no key
}

TEST_F(AppTest, ABrokenDatabaseStartsAnEmptyWorkspaceThatStillTakesPages) {
  breakDatabase();
  start();
  EXPECT_TRUE(loggedStartingWith("[korvi:init] ")) << ::testing::PrintToString(logged);
  EXPECT_TRUE(app.state().started);
  // The demo session is not put in when the database cannot be used, so there is no session to
  // make active either.
  EXPECT_TRUE(workspace.sessions.sessions().empty());
  EXPECT_EQ(workspace.sessions.activeSessionId(), std::nullopt);
  EXPECT_TRUE(app.state().inputBarShown);

  // No mode is chosen here: this shows that the page is accepted and offered, not that it can be
  // imported.
  pages.emit(page("Tides"));
  EXPECT_TRUE(app.state().extractPopupOpen);
  EXPECT_EQ(app.state().extractTitle, "Tides");
}

TEST_F(AppTest, PagesThatArriveWhileTheWorkspaceStartsWaitForIt) {
  pages.emit(page("First"));
  pages.emit(page("Second"));
  // The popup has to stay closed until start(), although two pages have already been emitted.
  EXPECT_FALSE(app.state().extractPopupOpen);
  start();
  EXPECT_TRUE(app.state().extractPopupOpen);
  EXPECT_EQ(app.state().extractTitle, "Second");  // a later page replaces the pending one
  // The settings are untouched in this test, so the box starts ticked; the first test shows
  // includeNoise off after noiseDefault is set to false.
  EXPECT_TRUE(app.state().extractIncludeNoise);
}

// ---- pages from the extension --------------------------------------------------------

TEST_F(AppTest, APageGoesIntoTheEmptyActiveSessionElseIntoANewOneAtTheFront) {
  start();
  // The demo session has atoms: a new session at the front, made active.
  const std::size_t before = workspace.sessions.sessions().size();
  extract(page("Tides"), "syntactic");
  ASSERT_EQ(workspace.sessions.sessions().size(), before + 1);
  // A copy, because a reference into the session list could dangle as soon as the list changes.
  const store::Session fresh = workspace.sessions.sessions().front();
  EXPECT_EQ(workspace.sessions.activeSessionId(), fresh.id);
  EXPECT_EQ(fresh.title, "Tides");
  EXPECT_EQ(fresh.origin, store::SessionOrigin::kExtension);
  EXPECT_EQ(fresh.url, "https://example.org/tides");
  EXPECT_EQ(fresh.parserMode, model::ParserMode::kSyntactic);
  const auto atoms = atomsOf(fresh.id);
  ASSERT_FALSE(atoms.empty());
  // The subtitle is taken from the first atom of the import, so it can only be known once the page
  // has been decomposed.
  EXPECT_EQ(fresh.subtitle, atoms.front()->title);
  EXPECT_EQ(storedAtoms(fresh.id), atoms.size());
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = '" + fresh.id + "'").at(0)["title"],
            "Tides");
  EXPECT_FALSE(app.state().inputBarShown);  // a page's session takes no questions
  EXPECT_FALSE(app.state().isLoading);

  // After "+" the active session is empty: the page fills it, the list gains nothing.
  app.newSession();
  // Copied out before the import, so that the check below compares against the session that was
  // empty at this point.
  const std::string empty = *workspace.sessions.activeSessionId();
  extract(page("Currents", std::nullopt), "syntactic");
  // One session came from the first import and one from newSession(); the second page adds none,
  // hence before + 2 and not before + 3.
  EXPECT_EQ(workspace.sessions.sessions().size(), before + 2);
  EXPECT_EQ(workspace.sessions.activeSessionId(), empty);
  EXPECT_EQ(session(empty).title, "Currents");
  EXPECT_EQ(session(empty).origin, store::SessionOrigin::kExtension);
  EXPECT_EQ(session(empty).url, std::nullopt);
  EXPECT_EQ(storedAtoms(empty), atomsOf(empty).size());
  EXPECT_FALSE(atomsOf(empty).empty());
}

TEST_F(AppTest, TheSessionTitleIsThePagesTitleCutTo50) {
  start();
  // The title element in the HTML says "Tides" in each case, so the fallback "Extracted page" also
  // shows that it is not consulted when source_title is missing.
  const struct {
    std::optional<std::string> pageTitle;
    std::string sessionTitle;
  } cases[] = {
      {std::string(80, 't'), std::string(50, 't')},
      {"", ""},  // an empty title is kept; only a missing one falls back
      {std::nullopt, "Extracted page"},
  };
  for (const auto& c : cases) {
    // Each import leaves its session with atoms, so the next one cannot reuse it and makes a new
    // session at the front, which is why front() is the right one to check.
    extract(page(c.pageTitle), "syntactic");
    EXPECT_EQ(workspace.sessions.sessions().front().title, c.sessionTitle);
  }
}

TEST_F(AppTest, TheChosenModeBecomesTheSettingAndDecidesTheNoise) {
  start();
  extract(page("Tides"), "syntactic");  // the box was ticked: a syntactic import filters anyway
  EXPECT_FALSE(app.state().includeNoise);
  EXPECT_EQ(core.settings().settings().parserMode, model::ParserMode::kSyntactic);
  EXPECT_EQ(app.state().parserModeLabel, "syntactic");
  EXPECT_TRUE(app.state().parserModeShown);
  // Looks into the stored JSON as well, since the settings in memory alone would not show that the
  // choice was saved.
  EXPECT_NE(preferences.getItem(model::SETTINGS_KEY)->find("\"parserMode\":\"syntactic\""),
            std::string::npos);

  pages.emit(page("Tides again"));
  EXPECT_FALSE(app.state().extractIncludeNoise);  // the box starts from includeNoise
  // The syntactic import above turned includeNoise off, so ticking the box here is what makes the
  // final value true and adds "noise" to the label.
  app.setExtractIncludeNoise(true);
  run(app.chooseExtractMode("semantic"));  // no key: the model step falls back
  settle();
  EXPECT_TRUE(app.state().includeNoise);
  EXPECT_EQ(app.state().parserModeLabel, "semantic · noise");
  EXPECT_FALSE(atomsOf(workspace.sessions.sessions().front().id).empty());
}

TEST_F(AppTest, TheLoadingFlagIsClearedOnEveryPath) {
  start();
  // Records the flag only when it differs from the last entry, so the expected sequence does not
  // depend on how often the shell notifies.
  std::vector<bool> loading;
  bool deleteOnLoad = false;
  auto watch = app.subscribe([&] {
    const bool now = app.state().isLoading;
    if (loading.empty() || loading.back() != now) loading.push_back(now);
    // By the time the flag turns true, the session made for the page is already at the front, so
    // this deletes the import's own target while the import is running.
    if (now && deleteOnLoad)
      workspace.sessions.deleteSession(workspace.sessions.sessions().front().id);
  });
  extract(page("Tides"), "syntactic");
  EXPECT_EQ(loading, (std::vector<bool>{false, true, false}));

  // The session is deleted while its page is decomposed: the atoms go nowhere.
  loading.clear();
  deleteOnLoad = true;
  // Counted over all sessions, so atoms that ended up in some other session would be noticed too.
  const std::size_t atomsBefore = workspace.atoms.atoms().size();
  extract(page("Gone"), "syntactic");
  EXPECT_EQ(loading, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(workspace.atoms.atoms().size(), atomsBefore);
  EXPECT_TRUE(rows("SELECT id FROM sessions WHERE title = 'Gone'").empty());
}

TEST_F(AppTest, OnlyTheThreeButtonsCloseTheExtractPopup) {
  start();
  pages.emit(page("Tides"));
  run(app.keyDown(key("Escape")));
  EXPECT_TRUE(app.state().extractPopupOpen);
  // Counted before cancelling, to show that neither the cancel nor the later mode choice creates a
  // session.
  const std::size_t before = workspace.sessions.sessions().size();
  app.cancelExtract();
  EXPECT_FALSE(app.state().extractPopupOpen);
  EXPECT_EQ(app.pendingExtract(), std::nullopt);
  run(app.chooseExtractMode("syntactic"));  // nothing is pending: nothing happens
  EXPECT_EQ(workspace.sessions.sessions().size(), before);
}

// ---- sessions, undo and redo ---------------------------------------------------------

TEST_F(AppTest, NewSessionIsActiveAtTheFrontAndSaved) {
  start();
  // Gives the view an active atom first; otherwise the check below that newSession() clears it
  // would pass without proving anything.
  workspace.view.setActive(workspace.atoms.atoms().front()->id);
  app.newSession();
  const store::Session& made = workspace.sessions.sessions().front();
  EXPECT_EQ(made.title, kNewSessionTitle);
  EXPECT_EQ(made.origin, store::SessionOrigin::kInternal);
  EXPECT_EQ(workspace.sessions.activeSessionId(), made.id);
  EXPECT_EQ(workspace.view.activeAtomId(), std::nullopt);
  EXPECT_FALSE(app.state().activeSessionHasAtoms);
  // made refers into the store's list, so the id is copied before settle() lets further work run.
  const std::string id = made.id;
  settle();
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = '" + id + "'").size(), 1u);
}

TEST_F(AppTest, StorageFailuresAreLoggedAndMemoryKeepsTheChange) {
  breakDatabase();
  start();
  app.newSession();
  settle();
  // Exactly one session: the demo session is absent with a broken database, and the new one stays
  // in memory although its write failed.
  EXPECT_EQ(workspace.sessions.sessions().size(), 1u);
  EXPECT_TRUE(loggedStartingWith("[korvi:db] newSession ")) << ::testing::PrintToString(logged);

  // Two snapshots; applying the first rewrites the atoms, which fails here.
  model::Atom atom;
  // The atom is built by hand because there are no demo atoms to move in this workspace.
  atom.id = "a1";
  atom.session_id = workspace.sessions.sessions().front().id;
  atom.title = "Kept in memory";
  atom.x = 0;
  atom.y = 0;
  workspace.atoms.addAtoms(model::onlyAtom(atom));
  workspace.atoms.pushSnapshot();
  // setPosition() adds the second snapshot itself, so the cursor stands at 1 and the undo below
  // takes it to 0.
  workspace.atoms.setPosition("a1", 40, 40);
  run(app.undo());
  EXPECT_TRUE(loggedStartingWith("[undo] applySnapshot failed: "))
      << ::testing::PrintToString(logged);
  // The cursor moves even though writing the atoms failed, and the redo depends on that to have
  // somewhere to go.
  EXPECT_EQ(workspace.history.cursor(), 0);
  run(app.redo());
  EXPECT_TRUE(loggedStartingWith("[redo] applySnapshot failed: "));
  EXPECT_EQ(workspace.history.cursor(), 1);
}

TEST_F(AppTest, TheUndoKeysMoveThroughTheSnapshotsOutsideTextFields) {
  start();
  const std::string id = workspace.atoms.atoms().front()->id;
  // This local hides the fixture's start() for the rest of the test. It is a copy, so it keeps the
  // original place while the atom moves.
  const store::Position start = *workspace.atoms.position(id);
  run(app.keyDown(key("z", true)));  // nothing before the first snapshot
  EXPECT_EQ(workspace.history.cursor(), 0);

  // The move of 100 is the probe for the rest of the test: x tells which of the two snapshots is
  // applied.
  workspace.atoms.setPosition(id, start.x + 100, start.y);
  run(app.keyDown(key("z", true, false, true)));  // a text field keeps its own undo
  EXPECT_EQ(workspace.atoms.position(id)->x, start.x + 100);
  run(app.keyDown(key("z", false)));  // only Ctrl counts
  EXPECT_EQ(workspace.atoms.position(id)->x, start.x + 100);

  run(app.keyDown(key("z", true)));
  EXPECT_EQ(workspace.atoms.position(id)->x, start.x);
  // With Shift held the key arrives as a capital "Z", and that is what selects redo.
  run(app.keyDown(key("Z", true, true)));
  EXPECT_EQ(workspace.atoms.position(id)->x, start.x + 100);
  run(app.keyDown(key("z", true)));
  run(app.keyDown(key("y", true)));
  EXPECT_EQ(workspace.atoms.position(id)->x, start.x + 100);
  settle();
  // The row has to follow the last redo, so undo and redo rewrite the stored atoms as well as
  // those in memory.
  EXPECT_EQ(rows("SELECT x FROM atoms WHERE id = '" + id + "'").at(0)["x"], start.x + 100);
}

// ---- keys ----------------------------------------------------------------------------

TEST(ShellKeysTest, TheFirstMatchingBindingInTheHandlersOrder) {
  // An action of std::nullopt means that no binding matches and the key is left to the page.
  const struct {
    KeyDownCommand::Args key;
    std::optional<KeyAction> action;
  } cases[] = {
      {key("F1"), KeyAction::kToggleHelp},
      {key("F1", true, true, true), KeyAction::kToggleHelp},  // whatever has the focus
      {key("Escape", false, false, true), KeyAction::kEscape},
      {key("z", true), KeyAction::kUndo},
      {key("z", true, true), std::nullopt},  // "z" with Shift is not the undo key
      {key("Z", true, true), KeyAction::kRedo},
      {key("Z", true, false), KeyAction::kRedo},  // Caps Lock
      {key("y", true), KeyAction::kRedo},
      {key("y", true, true), KeyAction::kRedo},
      {key("z"), std::nullopt},  // no Ctrl (a Meta or Alt key never reaches here as Ctrl)
      {key("z", true, false, true), std::nullopt},  // text fields keep their keys
      {key("y", true, false, true), std::nullopt},
      {key("a", true), std::nullopt},
      {key("F2"), std::nullopt},
      {key("f", true), KeyAction::kSearch},
      {key("f", true, false, true), KeyAction::kSearch},  // the search field selects its text
      {key("f"), std::nullopt},
  };
  for (const auto& c : cases) {
    const ShellKey* match = matchShellKey(c.key);
    EXPECT_EQ(match ? std::optional(match->action) : std::nullopt, c.action)
        << c.key.key << " ctrl " << c.key.ctrlKey << " shift " << c.key.shiftKey << " field "
        << c.key.inTextField;
  }
  // The page suppresses the default of F1 and of the undo keys; Escape's only while it
  // closes the help (AppTest.EscapeClosesTheHelpAndSuppressesItsDefaultOnlyThen).
  for (const ShellKey& k : shellKeys())
    EXPECT_EQ(k.binding.preventDefault, k.action != KeyAction::kEscape) << k.binding.key;
}

TEST_F(AppTest, F1TogglesHelpAndEscapeCancelsAPendingDropWhereverTheFocusIs) {
  start();
  run(app.keyDown(key("F1", false, false, true)));
  EXPECT_TRUE(app.state().helpVisible);
  run(app.keyDown(key("F1")));
  EXPECT_FALSE(app.state().helpVisible);

  run(app.keyDown(key("Escape")));  // no pending drop: nothing
  workspace.clipboard.copy(workspace.atoms.atoms().front()->id);
  // The index 0 names the clipboard entry made by the copy just above, so the copy has to come
  // first.
  workspace.clipboard.startDrop(0);
  run(app.keyDown(key("Escape", false, false, true)));
  EXPECT_EQ(workspace.clipboard.pendingDropIndex(), std::nullopt);
}

TEST_F(AppTest, EscapeClosesTheHelpAndSuppressesItsDefaultOnlyThen) {
  start();
  // Reads the bindings afresh on each call, because the value for Escape changes with the
  // visibility of the help.
  auto escapePrevented = [&] {
    for (const auto& binding : app.state().keyBindings) {
      if (binding.key == "Escape") return binding.preventDefault;
    }
    // A missing binding must fail the test; returning false alone would look like "not suppressed"
    // and satisfy two of the checks.
    ADD_FAILURE() << "no Escape binding";
    return false;
  };
  EXPECT_FALSE(escapePrevented());
  run(app.keyDown(key("Escape")));  // hidden: stays hidden
  EXPECT_FALSE(app.state().helpVisible);
  run(app.keyDown(key("F1")));
  EXPECT_TRUE(escapePrevented());
  // With a drop pending, one Escape does both.
  workspace.clipboard.copy(workspace.atoms.atoms().front()->id);
  workspace.clipboard.startDrop(0);
  run(app.keyDown(key("Escape", false, false, true)));
  EXPECT_FALSE(app.state().helpVisible);
  EXPECT_EQ(workspace.clipboard.pendingDropIndex(), std::nullopt);
  EXPECT_FALSE(escapePrevented());
}

// ---- derived values ------------------------------------------------------------------

TEST(ParserModeLabelTest, EachModeAndTheNoiseFlag) {
  // The noise flag is passed as true for most modes to show that only "semantic" displays it.
  // Modes without a label, including text that names no known mode, give an empty string.
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("syntactic"), true),
            "syntactic");
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("semantic"), true),
            "semantic · noise");
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("semantic"), false),
            "semantic");
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("ai"), false), "AI");
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("manual"), true), "");
  EXPECT_EQ(parserModeLabel(base::Choice<model::ParserMode>::fromText("other"), true), "");
}

TEST_F(AppTest, TouchModeTheTokenBannerAndTheMediaSwitch) {
  start();
  EXPECT_FALSE(app.state().touchMode);
  app.setCoarsePointer(true);
  EXPECT_TRUE(app.state().touchMode);
  // The pointer is set back first, so that forceTouch alone accounts for touch mode in the next
  // check.
  app.setCoarsePointer(false);
  core.settings().edit([](model::Settings& s) { s.forceTouch = true; });
  EXPECT_TRUE(app.state().touchMode);

  // The banner shows only where the input bar, which carries the warning itself, does not.
  extract(page("Tides"), "syntactic");
  const std::string id = *workspace.sessions.activeSessionId();
  // The import made a page's session active, which has no input bar, so a count high enough for
  // the warning has to bring up the banner.
  workspace.sessions.updateTokenCount(id, 90000);
  EXPECT_TRUE(app.state().tokenBannerShown);
  app.newSession();
  workspace.sessions.updateTokenCount(*workspace.sessions.activeSessionId(), 90000);
  // Proves that the warning is on, so the banner below is hidden because of the input bar and not
  // for want of a warning.
  EXPECT_TRUE(workspace.sessions.tokenWarning());
  EXPECT_FALSE(app.state().tokenBannerShown);

  app.setShowMedia(true);
  EXPECT_TRUE(core.settings().settings().showMedia);
  EXPECT_NE(preferences.getItem(model::SETTINGS_KEY)->find("\"showMedia\":true"),
            std::string::npos);
}

// ---- the page's side -----------------------------------------------------------------

TEST_F(AppTest, TheCommandsReachTheShellWithTheBridgesRefusals) {
  start();
  // From here on the actions go through the bridge by name with JSON arguments, which also
  // exercises the registration and the argument decoding.
  call("app|toggleHistory");
  EXPECT_TRUE(app.state().historyOpen);
  call("app|setHistoryOpen", {{"open", false}});
  EXPECT_FALSE(app.state().historyOpen);
  call("app|keyDown", {{"key", "F1"},
                       {"ctrlKey", false},
                       {"shiftKey", false},
                       {"altKey", false},
                       {"metaKey", false},
                       {"inTextField", false}});
  EXPECT_TRUE(app.state().helpVisible);
  call("atoms|setActive", {{"id", workspace.atoms.atoms().front()->id}});
  EXPECT_TRUE(workspace.view.activeAtomId());
  // A null id is a valid argument and clears the active atom; it is not treated as a missing key.
  call("atoms|setActive", {{"id", nullptr}});
  EXPECT_EQ(workspace.view.activeAtomId(), std::nullopt);

  // Returns "accepted" when nothing is thrown, so a command that should have been refused shows up
  // as a readable mismatch.
  auto refusal = [&](std::string_view command, base::Json args) {
    try {
      call(command, std::move(args));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refusal("app|chooseExtractMode", base::Json::object()),
            "command app|chooseExtractMode missing required key mode");
  // No page is pending here, yet the mode is refused: it is checked before the absence of a page
  // turns the call into nothing.
  EXPECT_EQ(refusal("app|chooseExtractMode", {{"mode", "fast"}}), "unknown extract mode: fast");
  EXPECT_EQ(refusal("app|setShowMedia", {{"show", "yes"}}),
            "invalid args `show` for command `app|setShowMedia`: invalid type: string `yes`, "
            "expected a boolean");
}

}  // namespace
}  // namespace ui
