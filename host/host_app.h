// HostApp: the program's start-up, its registry of host services and its event loop.
//
// Start-up, in order: the bridge key; the page scripts and their hashes; the services
// (SQL, address opening, dialogs, files, updates), the secret store's own commands and the
// set-up hook; the static configuration, assembled on a thread of its own with an 8 MiB
// stack; GTK; the services started; the main window loading the built-in page; the set-up
// hook (it starts the extract endpoint on the worker pool and never fails); then the GTK
// main loop until the window closes. Closing waits, at most kCloseWaitLimit, for the work
// the views started without waiting (a page being decomposed, a question on its way) and
// for every database write issued until then to be in the file; then the run ends with
// status 0.
//
// Every start-up failure prints its message to standard error and makes run() return 1.
// One HostApp per process, created and run on the main thread, which becomes the
// interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/extract_page.h"
#include "base/signal.h"
#include "host/asset_server.h"
#include "host/desktop_services.h"
#include "host/main_window.h"
#include "platform/extract_server.h"
#include "platform/services.h"
#include "platform/update_service.h"
#include "ui/app.h"
#include "ui/atom_card.h"
#include "ui/canvas_page.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/history_panel.h"
#include "ui/input_bar.h"
#include "ui/panels.h"
#include "ui/platform.h"
#include "ui/publisher.h"
#include "ui/search_box.h"
#include "ui/update_dialog.h"
#include "ui/workspace.h"

namespace host {

// How long a closed window keeps the program running until the changes made before are
// stored; a question whose answer takes longer is dropped.
inline constexpr std::chrono::seconds kCloseWaitLimit{10};

// When set, the page's first-paint and cards-drawn reports are printed as
// "first-paint {monotonic ns}" and "cards-drawn {monotonic ns}".
inline constexpr const char* kReportFirstPaintVariable = "KORVI_REPORT_FIRST_PAINT";

struct HostOptions {
  bool automation = false;  // accept WebKitWebDriver's automation session
};

// The services of the window's run, made in start-up's step 3. The core and the views reach
// them through platform(), as base/ interfaces; the page reaches none of them directly.
struct HostServices {
  // SQL, HTTP, secrets and preferences, made as the command line makes them.
  platform::Services core;
  DesktopOpener opener;
  ChosenPaths chosenPaths;
  GtkDialogs dialogs{chosenPaths};
  ChosenPathFiles files{chosenPaths};
  platform::UpdateService updater{core.http, platform::UpdateSettings::fromEnvironment()};
  // Pages from the extract endpoint ("korvi://extract").
  base::ExtractPages extractPages{std::string(ui::ExtractEvent::kName)};

  ui::Platform platform() { return {core.core(), dialogs, files, opener, updater, extractPages}; }
};

class HostApp {
 public:
  explicit HostApp(HostOptions options) : options_(options) {}
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // The whole run; `argc`/`argv` go to GTK. Returns the process status.
  int run(int argc, char** argv);

 private:
  // What start-up step 4 assembles off the main thread.
  struct StaticConfig {
    WindowConfig window;
    std::string contentSecurityPolicy;
  };

  void registerServices();
  void registerPageCommands();
  void registerStartupProbe();
  void startServices();
  // Step 8: work that starts once the window exists. It must not fail start-up.
  void setupHook();
  // The window is gone: the loop runs on until the views' work and the database writes are
  // done, or kCloseWaitLimit has passed.
  void windowClosed();
  base::Task<void> settle();
  StaticConfig assembleConfig() const;

  HostOptions options_;
  std::string bridgeKey_;
  std::vector<std::string> pageScripts_;
  std::unique_ptr<HostServices> services_;
  std::unique_ptr<ui::CommandBridge> bridge_;
  std::unique_ptr<ui::Core> core_;
  std::unique_ptr<ui::Workspace> workspace_;
  std::unique_ptr<ui::App> app_;
  std::unique_ptr<ui::InputBar> inputBar_;
  std::unique_ptr<ui::AtomCards> cards_;
  std::unique_ptr<ui::UpdateDialog> updateDialog_;
  std::unique_ptr<ui::HistoryPanel> historyPanel_;
  std::unique_ptr<ui::SearchBox> searchBox_;
  std::unique_ptr<ui::Publisher> publisher_;
  std::unique_ptr<ui::CanvasPage> canvas_;
  base::Subscription extractToPage_;
  std::unique_ptr<AssetServer> assets_;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<platform::ExtractEndpoint> extractEndpoint_;
  // Made with the endpoint, whose state and token the settings dialog shows.
  std::unique_ptr<ui::Panels> panels_;
};

class ThreadStartError : public std::runtime_error {
 public:
  ThreadStartError() : std::runtime_error("unable to create thread with 8MiB stack") {}
};

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Throws ThreadStartError
// when the thread cannot be made; an exception thrown by `fn` is rethrown here.
void runWithLargeStack(const std::function<void()>& fn);

}  // namespace host
