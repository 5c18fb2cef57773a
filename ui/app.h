// App, the shell of the interface: the state of the window's frame (which dialogs are open,
// the three flags the views share, the extract popup, an available update), the values
// derived from it and the stores, the start-up sequence that brings the stores up from the
// database, the keyboard handler, newSession, undo and redo, and the flow that turns a page
// from the browser extension into a session. The page draws it (ui/app.tsx) from the store
// "app" (ui/app_protocol.h) and calls its operations through the commands registered by
// registerCommands().
//
// Pages from the extension are taken from the moment the App exists, and held until the
// start-up sequence has loaded the stores; from then on each one opens the extract popup
// at once (a page replaces the one pending). None is lost while the workspace starts.
//
// Failures are logged under the tags the operations name ("[korvi:init]", "[korvi:db]
// newSession", "[undo] applySnapshot failed:", ...) and the shell carries on; none reaches
// the page as an error.
//
// The core, the workspace, the updater and the pages' signal must outlive the App, and the
// App every task it started (idle() awaits them). Interface thread only; every change of
// its own state notifies subscribers once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/extract_page.h"
#include "base/observable.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/updater.h"
#include "base/write_chain.h"
#include "ui/app_protocol.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/publisher.h"
#include "ui/workspace.h"

namespace ui {

inline constexpr std::string_view kNewSessionTitle = "New session";

// The parser-mode label of the header: "syntactic", "semantic · noise" (or "semantic"
// without noise), "AI", or empty for any other mode.
std::string parserModeLabel(const base::Choice<model::ParserMode>& parserMode, bool includeNoise);

// Whether `press` matches `binding` (ui/app_protocol.h says how).
bool keyMatches(const KeyBinding& binding, const KeyPress& press);

// What the keyboard handler does, binding by binding, in the order it checks them.
// kEscape cancels a pending drop and closes the help dialog.
enum class KeyAction { kToggleHelp, kEscape, kUndo, kRedo, kSearch };
struct ShellKey {
  KeyBinding binding;
  KeyAction action;
};
const std::vector<ShellKey>& shellKeys();
// The first of shellKeys() that a key-down matches, or null.
const ShellKey* matchShellKey(const KeyPress& key);

class App : public base::Observable {
 public:
  App(Core& core, Workspace& workspace, base::Updater& updater, base::ExtractPages& pages);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The state as the page sees it, derived values included.
  AppState state() const;
  const std::optional<base::ExtractPayload>& pendingExtract() const { return pendingExtract_; }
  const std::optional<base::UpdateInfo>& availableUpdate() const { return availableUpdate_; }

  // The start-up sequence, once: the provider keys, the update check (started, not
  // awaited), the settings' defaults, the database block (the demo session seeded, the
  // sessions loaded, the first made active with its atoms, first snapshot and links; a
  // failure anywhere in it is logged "[korvi:init]" and the workspace starts with what was
  // loaded), then the pages of the extension. The theme is the settings store's, read when
  // the store was made.
  base::Task<void> start();

  void newSession();
  base::Task<void> undo();
  base::Task<void> redo();
  base::Task<void> keyDown(KeyPress key);
  // Ctrl+F: the search box opens, or selects its text when open.
  base::Signal<>& searchRequested() { return searchRequested_; }

  void setHistoryOpen(bool open);
  void setSettingsOpen(bool open);
  void setHelpVisible(bool visible);
  // The shared flags and the derived value the input bar reads; isInputThinking is written
  // by the input bar while a question is on its way.
  bool includeNoise() const { return includeNoise_; }
  // Noise atoms are drawn from here on (a search result may name one the canvas left out).
  void showNoise();
  bool inputBarShown() const;
  void setInputThinking(bool thinking);
  void setShowMedia(bool show);
  void setCoarsePointer(bool coarse);
  // Drops the update the start-up check found, until the next start. The update dialog
  // decides when it may (never while an installation runs).
  void dismissUpdate();

  // The extract popup: a mode button ("syntactic" or "semantic"; another mode throws),
  // "Cancel", and its "include noise" box.
  base::Task<void> chooseExtractMode(std::string mode);
  void cancelExtract();
  void setExtractIncludeNoise(bool include);
  // A page becomes atoms of the active session when it has none, else of a new session.
  base::Task<void> runExtract(base::ExtractPayload payload, model::ParserMode mode, bool noise);

  // Makes the commands of ui/app_protocol.h callable by the page.
  void registerCommands(CommandBridge& bridge);
  // Publishes the store "app"; it changes with the App and with the stores it derives from.
  void publish(Publisher& publisher);

  // Completes when every flow and write the shell started without waiting (a page chosen in
  // the extract popup, a new session's save), and the update check, have finished.
  base::Task<void> idle();

 private:
  // One flag of the shell's state, with the notification.
  void set(bool& flag, bool value);
  bool activeSessionHasAtoms() const;
  bool sessionHasAtoms(const std::string& sessionId) const;
  void receivePage(const base::ExtractPayload& page);
  void openExtractPopup(base::ExtractPayload page);
  base::Task<void> checkForUpdate();
  base::Task<void> loadWorkspace();
  base::Task<void> travel(int step, std::string_view failureLabel);

  Core& core_;
  Workspace& workspace_;
  base::Updater& updater_;

  bool started_ = false;
  bool historyOpen_ = false;
  bool settingsOpen_ = false;
  bool helpVisible_ = false;
  bool includeNoise_ = true;
  bool isLoading_ = false;
  bool isInputThinking_ = false;
  bool extractPopupOpen_ = false;
  std::optional<base::ExtractPayload> pendingExtract_;
  bool extractIncludeNoise_ = true;
  std::optional<base::UpdateInfo> availableUpdate_;
  bool coarsePointer_ = false;

  // The latest page that arrived before start-up let the shell take pages.
  std::optional<base::ExtractPayload> earlyPage_;
  base::Subscription pages_;
  base::Signal<> searchRequested_{"search key"};
  base::BackgroundWork background_;
};

}  // namespace ui
