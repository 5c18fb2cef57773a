/*
 * Derives the page's state from the shell's flags and the stores, and runs the flows that span
 * several stores: start-up, history steps, and turning a delivered page into a session. Commands
 * enter through registerCommands() and either set a flag or run a flow; the shell's own changes
 * end in notify(), and state() is then computed afresh. A delivered page waits in earlyPage_ until
 * start() sets started_, moves to pendingExtract_ while the popup is open, and passes through
 * chooseExtractMode() to runExtract(). Work that nobody awaits goes to background_, which idle()
 * drains.
 */
#include "ui/app.h"

#include <exception>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "base/app_info.h"
#include "base/log.h"
#include "base/runtime.h"
#include "ui/page_import.h"
#include "ui/theme.h"

namespace ui {

// The noise flag alters the semantic label alone: syntactic mode reads "syntactic" even with
// includeNoise true.
std::string parserModeLabel(const base::Choice<model::ParserMode>& parserMode, bool includeNoise) {
  if (parserMode == model::ParserMode::kSyntactic) return "syntactic";
  if (parserMode == model::ParserMode::kSemantic) {
    return includeNoise ? "semantic · noise" : "semantic";
  }
  if (parserMode == model::ParserMode::kAi) return "AI";
  return "";
}

// Built on the first call and kept for the life of the program, so pointers into it stay valid.
// KeyboardEvent.key is case-sensitive: without Caps Lock, Ctrl+Z reports "z" and Ctrl+Shift+Z
// reports "Z", hence separate entries for undo and redo.
const std::vector<ShellKey>& shellKeys() {
  // F1 and Escape act whatever has the focus; the undo keys leave text fields their own.
  static const std::vector<ShellKey> keys = {
      {{.key = "F1", .inTextFields = true, .preventDefault = true}, KeyAction::kToggleHelp},
      {{.key = "Escape", .inTextFields = true}, KeyAction::kEscape},
      {{.key = "z", .ctrl = true, .shift = false, .preventDefault = true}, KeyAction::kUndo},
      {{.key = "Z", .ctrl = true, .preventDefault = true}, KeyAction::kRedo},
      {{.key = "y", .ctrl = true, .preventDefault = true}, KeyAction::kRedo},
      // Also from a text field: the search box's own field takes it to select its text.
      {{.key = "f", .ctrl = true, .inTextFields = true, .preventDefault = true},
       KeyAction::kSearch},
  };
  return keys;
}

bool keyMatches(const KeyBinding& binding, const KeyPress& press) {
  auto held = [](const std::optional<bool>& wanted, bool down) {
    return !wanted || *wanted == down;
  };
  // Ctrl+Shift+Z outside a text field arrives as key "Z" with ctrl and shift held: the "z" binding
  // fails on the key, while the "Z" binding matches because its shift is unset. From a text field
  // the same press matches neither, as both leave inTextFields false.
  return binding.key == press.key && held(binding.ctrl, press.ctrlKey) &&
         held(binding.shift, press.shiftKey) && held(binding.alt, press.altKey) &&
         held(binding.meta, press.metaKey) && (binding.inTextFields || !press.inTextField);
}

// The result points into the static list of shellKeys(), so a caller may hold it across a
// suspension and must not free it.
const ShellKey* matchShellKey(const KeyPress& key) {
  for (const ShellKey& candidate : shellKeys()) {
    if (keyMatches(candidate.binding, key)) return &candidate;
  }
  return nullptr;
}

App::App(Core& core, Workspace& workspace, base::Updater& updater, base::ExtractPages& pages)
    : core_(core), workspace_(workspace), updater_(updater) {
  // The callback captures a bare `this`, so the App has to stay at one address; the deleted copy
  // operations also rule out moving it.
  pages_ = pages.subscribe([this](const base::ExtractPayload& page) { receivePage(page); });
}

AppState App::state() const {
  const model::Settings& settings = core_.settings().settings();
  // Nothing derived is cached in the App: each call reads the settings and stores again, so a
  // change in them needs no matching update here.
  AppState state{.started = started_,
                 .historyOpen = historyOpen_,
                 .settingsOpen = settingsOpen_,
                 .helpVisible = helpVisible_,
                 .includeNoise = includeNoise_,
                 .isLoading = isLoading_,
                 .isInputThinking = isInputThinking_,
                 .extractPopupOpen = extractPopupOpen_,
                 .extractIncludeNoise = extractIncludeNoise_,
                 .activeSessionHasAtoms = activeSessionHasAtoms(),
                 .parserModeLabel = parserModeLabel(settings.parserMode, includeNoise_),
                 .parserModeShown = settings.parserMode != model::ParserMode::kManual,
                 .inputBarShown = inputBarShown(),
                 .touchMode = settings.forceTouch || coarsePointer_,
                 .theme = std::string(themeName(core_.settings().theme()))};
  if (pendingExtract_) state.extractTitle = pendingExtract_->source_title;
  if (availableUpdate_) {
    state.availableUpdate = UpdateOffer{.rid = availableUpdate_->rid,
                                        .currentVersion = availableUpdate_->currentVersion,
                                        .version = availableUpdate_->version,
                                        .date = availableUpdate_->date,
                                        .body = availableUpdate_->body};
  }
  // Reads the inputBarShown computed above, so it must follow the initialisation. The warning
  // shows here only while the input bar is hidden.
  state.tokenBannerShown = !state.inputBarShown && workspace_.sessions.tokenWarning();
  for (const ShellKey& key : shellKeys()) {
    // push_back copies the binding, so the change of preventDefault for Escape touches this
    // state's copy and leaves the shared list as it was.
    state.keyBindings.push_back(key.binding);
    // Escape keeps its default unless it closes the help, whose keys suppress theirs.
    if (key.action == KeyAction::kEscape) state.keyBindings.back().preventDefault = helpVisible_;
  }
  return state;
}

// Scans the atoms in the store and stops at the first match, so the cost is highest for a session
// that has none.
bool App::sessionHasAtoms(const std::string& sessionId) const {
  for (const store::AtomPtr& atom : workspace_.atoms.atoms()) {
    if (atom->session_id == sessionId) return true;
  }
  return false;
}

bool App::activeSessionHasAtoms() const {
  const auto& active = workspace_.sessions.activeSessionId();
  return active && sessionHasAtoms(*active);
}

// The bar is hidden in one case: the active session came from the extension and already has atoms.
// While such a session is still empty the bar stays, as it does with no active session.
bool App::inputBarShown() const {
  const store::Session* active = workspace_.sessions.activeSession();
  if (!active) return true;
  return !(active->origin == store::SessionOrigin::kExtension && sessionHasAtoms(active->id));
}

// ---- start-up ------------------------------------------------------------------------

base::Task<void> App::start() {
  model::SettingsStore& settings = core_.settings();
  co_await settings.loadKeys();
  // Run in the background so that a slow answer does not hold up the database; the offer may
  // therefore appear before or after started_ is set.
  background_.start(checkForUpdate(), "[korvi:update] checkForUpdate");

  const model::Settings& record = settings.settings();
  // The default only seeds the shell's flag. Later changes to includeNoise_ are not written back
  // to noiseDefault.
  includeNoise_ = record.noiseDefault;
  workspace_.sessions.setActiveModel(record.defaultModel);
  workspace_.sessions.setTokenBudget(static_cast<double>(record.tokenBudget));
  // Lets the page draw with the defaults while the database is still loading.
  notify();

  try {
    co_await loadWorkspace();
  } catch (...) {
    base::logFailure("[korvi:init]", base::describe(std::current_exception()));
  }

  // From here on the shell takes the extension's pages; the latest one that came while
  // the workspace started opens the popup now.
  started_ = true;
  // No co_await stands between setting started_ and emptying earlyPage_, so on the interface
  // thread no page can arrive between the two and be left waiting.
  if (earlyPage_) {
    openExtractPopup(std::move(*earlyPage_));
    earlyPage_.reset();
  }
  // When no early page waited, this is what tells subscribers that started_ is now true.
  notify();
}

base::Task<void> App::checkForUpdate() {
  std::optional<base::UpdateInfo> update =
      co_await updater_.check({{"X-App-Version", std::string(base::kVersion)}});
  if (!update) co_return;
  availableUpdate_ = std::move(*update);
  notify();
}

base::Task<void> App::loadWorkspace() {
  store::Database& db = core_.database();
  co_await core_.openDatabase();
  std::vector<store::Session> sessions = co_await db.loadSessions();
  // The id is copied out before the vector is moved into the store on the next line.
  const std::optional<std::string> first =
      sessions.empty() ? std::nullopt : std::optional<std::string>(sessions.front().id);
  workspace_.sessions.setSessions(std::move(sessions));
  if (!first) co_return;
  workspace_.sessions.setActive(*first);
  std::vector<model::Atom> atoms = co_await db.loadAtoms(*first);
  std::unordered_set<std::string> ids;
  // Collected before the atoms are moved away; loadLinks() below needs the ids.
  for (const model::Atom& atom : atoms) ids.insert(atom.id);
  workspace_.atoms.addAtoms(std::move(atoms), store::AtomSource::kStored);
  // Comes after addAtoms(), so the first history entry is taken with the loaded atoms in place.
  // Each step writes to its store as it goes, so a failure in loadLinks() leaves the sessions and
  // atoms usable.
  workspace_.atoms.pushSnapshot();
  co_await workspace_.links.loadLinks(*first, std::move(ids));
}

// ---- operations ----------------------------------------------------------------------

void App::newSession() {
  store::Session session = workspace_.sessions.createSession(std::string(kNewSessionTitle));
  workspace_.view.setActive(std::nullopt);
  // The session is already in the store, so the interface does not wait for the write.
  background_.start(core_.database().saveSession(std::move(session)), "[korvi:db] newSession");
}

base::Task<void> App::undo() {
  return travel(-1, "[undo] applySnapshot failed:");
}

base::Task<void> App::redo() {
  return travel(1, "[redo] applySnapshot failed:");
}

// Shared by undo (step -1) and redo (step 1). The coroutine keeps failureLabel as a view, not a
// copy of its text, so the characters must outlive the suspension; both callers pass literals.
base::Task<void> App::travel(int step, std::string_view failureLabel) {
  std::optional<store::Snapshot> snapshot = workspace_.history.travel(step);
  // With no snapshot in that direction the call ends quietly, with nothing logged.
  if (!snapshot) co_return;
  try {
    co_await workspace_.view.applySnapshot(std::move(*snapshot));
  } catch (...) {
    base::logFailure(failureLabel, base::describe(std::current_exception()));
  }
}

// The key is taken by value because the coroutine may suspend in undo() or redo() after the
// caller's object is gone.
base::Task<void> App::keyDown(KeyPress key) {
  const ShellKey* match = matchShellKey(key);
  if (!match) co_return;
  switch (match->action) {
    case KeyAction::kToggleHelp:
      setHelpVisible(!helpVisible_);
      break;
    case KeyAction::kEscape:
      // One Escape does both jobs: with a drop pending and the help open, the drop is cancelled
      // and the help closes too.
      if (workspace_.clipboard.pendingDropIndex()) workspace_.clipboard.cancelDrop();
      setHelpVisible(false);
      break;
    case KeyAction::kUndo:
      co_await undo();
      break;
    case KeyAction::kRedo:
      co_await redo();
      break;
    case KeyAction::kSearch:
      searchRequested_.emit();
      break;
  }
}

// Notifies even when the value is unchanged. `flag` has to be one of this App's own members, since
// the App's subscribers are the ones told.
void App::set(bool& flag, bool value) {
  flag = value;
  notify();
}

void App::setHistoryOpen(bool open) {
  set(historyOpen_, open);
}

void App::setSettingsOpen(bool open) {
  set(settingsOpen_, open);
}

void App::setHelpVisible(bool visible) {
  set(helpVisible_, visible);
}

void App::setInputThinking(bool thinking) {
  set(isInputThinking_, thinking);
}

void App::setShowMedia(bool show) {
  // The flag lives in the settings store and is not part of AppState, so there is no notify()
  // here. The edit has to precede save() for the new value to be written.
  core_.settings().edit([&](model::Settings& s) { s.showMedia = show; });
  core_.settings().save();
}

void App::setCoarsePointer(bool coarse) {
  set(coarsePointer_, coarse);
}

void App::dismissUpdate() {
  availableUpdate_.reset();
  notify();
}

// ---- pages from the extension --------------------------------------------------------

void App::receivePage(const base::ExtractPayload& page) {
  if (started_) {
    openExtractPopup(page);
  } else {
    earlyPage_ = page;  // a later page replaces it, as it replaces an open popup's
  }
}

void App::openExtractPopup(base::ExtractPayload page) {
  pendingExtract_ = std::move(page);
  // The box starts from the shell's current flag: after a page taken in syntactic mode, which
  // turns includeNoise_ off, the next popup opens with it unticked unless showNoise() ran in
  // between.
  extractIncludeNoise_ = includeNoise_;
  extractPopupOpen_ = true;
  notify();
}

// Leaves includeNoise_ and the parser mode alone; a choice made in the popup counts only once a
// mode is chosen.
void App::cancelExtract() {
  extractPopupOpen_ = false;
  pendingExtract_.reset();
  notify();
}

void App::setExtractIncludeNoise(bool include) {
  set(extractIncludeNoise_, include);
}

namespace {

// The modes a page from the extension may be decomposed in.
model::ParserMode extractMode(const std::string& name) {
  const std::optional<model::ParserMode> mode = base::enumNamed<model::ParserMode>(name);
  // An empty optional compares unequal to both values, so an unknown name throws here just as a
  // known but disallowed mode such as "kAi" does, and the dereference below is reached only with a
  // value.
  if (mode != model::ParserMode::kSyntactic && mode != model::ParserMode::kSemantic) {
    throw std::invalid_argument("unknown extract mode: " + name);
  }
  return *mode;
}

}  // namespace

void App::showNoise() {
  if (includeNoise_) return;
  includeNoise_ = true;
  notify();
}

base::Task<void> App::chooseExtractMode(std::string name) {
  // Checked before any state changes, so a wrong name leaves the popup and its page as they were.
  const model::ParserMode mode = extractMode(name);
  // A second choice for the same page ends here, because the first one has already taken it.
  if (!pendingExtract_) co_return;
  // Syntactic mode ignores the box: with it ticked, noise is still false.
  const bool noise = mode == model::ParserMode::kSyntactic ? false : extractIncludeNoise_;
  base::ExtractPayload payload = std::move(*pendingExtract_);
  // Moving from an optional's value leaves the optional engaged, so without the reset the popup's
  // page would still count as pending.
  pendingExtract_.reset();
  extractPopupOpen_ = false;
  includeNoise_ = noise;
  notify();
  core_.settings().edit([&](model::Settings& s) { s.parserMode = mode; });
  core_.settings().save();
  co_await runExtract(std::move(payload), mode, noise);
}

base::Task<void> App::runExtract(base::ExtractPayload payload, model::ParserMode mode, bool noise) {
  store::SessionStore& sessions = workspace_.sessions;
  const std::string title = pageSessionTitle(payload.source_title);
  std::string sessionId;
  // An active session without atoms is reused and retitled, so a page does not leave an empty
  // session behind. Only the id is kept for later; the session is looked up again after the
  // suspension.
  if (const store::Session* active = sessions.activeSession();
      active && !sessionHasAtoms(active->id)) {
    sessionId = active->id;
    sessions.updateSession(sessionId, [&](store::Session& session) {
      session.title = title;
      session.origin = store::SessionOrigin::kExtension;
      session.url = payload.source_url;
      session.parserMode = mode;
    });
  } else {
    sessionId = sessions
                    .createSession(title, {.origin = store::SessionOrigin::kExtension,
                                           .url = payload.source_url,
                                           .parserMode = mode})
                    .id;
  }
  workspace_.view.setActive(std::nullopt);
  isLoading_ = true;
  notify();

  std::optional<PageAtoms> page;
  try {
    // The html and title are moved out here, so anything else needed from the payload, such as the
    // session title and URL, has to be read above. If this throws, `page` stays empty and the
    // loading flag is still cleared below.
    page = co_await decomposePage(core_.pipeline(), std::move(payload.html), sessionId,
                                  std::move(payload.source_title), noise);
  } catch (...) {
    base::logFailure("[korvi:extract] pageToAtoms", base::describe(std::current_exception()));
  }
  // A session deleted while its page was decomposed takes no atoms: their rows would name
  // a session that is gone.
  if (page && sessions.session(sessionId)) {
    // The ids are gathered before the atoms are moved into the store, for saveAtoms() at the end
    // of this block.
    std::vector<std::string> ids;
    for (const model::Atom& atom : page->atoms) ids.push_back(atom.id);
    workspace_.atoms.addAtoms(std::move(page->atoms), store::AtomSource::kStored);
    if (page->rootTitle) sessions.setSubtitle(sessionId, page->rootTitle);
    try {
      // The session's row is awaited before the atoms' write starts, since their rows name it, and
      // it follows setSubtitle() so that the subtitle is included. The lookup cannot be null: it
      // was checked above with no suspension since.
      co_await core_.database().saveSession(*sessions.session(sessionId));
    } catch (...) {
      base::logFailure("[korvi:db] saveSession", base::describe(std::current_exception()));
    }
    // Not awaited, so the loading state ends once the atoms are in the store rather than when they
    // are on disk.
    background_.start(workspace_.atoms.saveAtoms(std::move(ids)), "[korvi:db] saveAtoms");
  }
  isLoading_ = false;
  notify();
}

base::Task<void> App::idle() {
  co_await background_.idle();
}

// ---- the page's side -----------------------------------------------------------------

void App::registerCommands(CommandBridge& bridge) {
  bridge.handle<KeyDownCommand>([this](KeyPress key) { return keyDown(std::move(key)); });
  bridge.handle<NewSessionCommand>([this](NoArgs) { newSession(); });
  bridge.handle<UndoCommand>([this](NoArgs) { return undo(); });
  bridge.handle<RedoCommand>([this](NoArgs) { return redo(); });
  bridge.handle<ToggleHistoryCommand>([this](NoArgs) { setHistoryOpen(!historyOpen_); });
  bridge.handle<SetHistoryOpenCommand>([this](auto args) { setHistoryOpen(args.value); });
  bridge.handle<SetSettingsOpenCommand>([this](auto args) { setSettingsOpen(args.value); });
  bridge.handle<SetHelpVisibleCommand>([this](auto args) { setHelpVisible(args.value); });
  // The page's decomposition runs in the background, which closing the window waits for.
  bridge.handle<ChooseExtractModeCommand>([this](ChooseExtractModeCommand::Args args) {
    // The result is dropped; the call is there to throw within the command itself, since a failure
    // inside the background task would only be logged.
    extractMode(args.mode);
    background_.start(chooseExtractMode(std::move(args.mode)), "[korvi:extract] chooseExtractMode");
  });
  bridge.handle<CancelExtractCommand>([this](NoArgs) { cancelExtract(); });
  bridge.handle<SetExtractIncludeNoiseCommand>(
      [this](auto args) { setExtractIncludeNoise(args.value); });
  bridge.handle<SetShowMediaCommand>([this](auto args) { setShowMedia(args.value); });
  bridge.handle<SetCoarsePointerCommand>([this](auto args) { setCoarsePointer(args.value); });
}

void App::publish(Publisher& publisher) {
  // The list names what state() reads: the App's flags, the settings, the sessions and the atoms.
  // A store newly read by state() has to be added here, or the page would miss its changes.
  publisher.publish<AppState>({this, &core_.settings(), &workspace_.sessions, &workspace_.atoms},
                              [this] { return state(); });
}

}  // namespace ui
