// HostApp: the program's start-up, its registry of host services and its event loop.
//
// Start-up, in order: the bridge key; the page scripts and their hashes; the services
// (SQL, address opening, dialogs, files, updates), the secret store's own commands and the
// set-up hook; the static configuration, assembled on a thread of its own with an 8 MiB
// stack; GTK; the services started; the main window loading the built-in page; the set-up
// hook (it starts the extract endpoint on the worker pool and never fails); then the GTK
// main loop until the window closes, which ends the run with status 0.
//
// Every start-up failure prints its message to standard error and makes run() return 1.
// One HostApp per process, created and run on the main thread, which becomes the
// interface thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/desktop.h"
#include "base/http.h"
#include "base/secrets.h"
#include "base/sql.h"
#include "base/updater.h"
#include "host/asset_server.h"
#include "host/command_bridge.h"
#include "host/desktop_services.h"
#include "platform/extract_server.h"
#include "host/main_window.h"

namespace host {

// When set, the page's first-paint report is printed as "first-paint {monotonic ns}".
inline constexpr const char* kReportFirstPaintVariable = "KORVI_REPORT_FIRST_PAINT";
// When set, every page the extract endpoint hands to the window is appended to the file it
// names as one JSON line {"html", "source_url", "source_title"}: how end-to-end tests of
// the browser extension see what reached the window.
inline constexpr const char* kReportExtractVariable = "KORVI_REPORT_EXTRACT";

struct HostOptions {
  bool automation = false;  // accept WebKitWebDriver's automation session
};

// The host services the core calls in-process. The page reaches none of them directly.
struct HostServices {
  std::unique_ptr<base::Sql> sql;
  std::unique_ptr<DesktopOpener> opener;
  ChosenPaths chosenPaths;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<ChosenPathFiles> files;
  std::unique_ptr<base::Secrets> secrets;
  std::unique_ptr<base::Http> http;
  std::unique_ptr<base::Updater> updater;  // uses http
  // Pages from the extract endpoint ("korvi://extract"); the shell listens here.
  std::shared_ptr<model::ExtractInbox> extractPages = std::make_shared<model::ExtractInbox>();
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
  void registerExtractProbe();
  void startServices();
  // Step 8: work that starts once the window exists. It must not fail start-up.
  void setupHook();
  StaticConfig assembleConfig() const;

  HostOptions options_;
  std::string bridgeKey_;
  std::vector<std::string> pageScripts_;
  HostServices services_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<AssetServer> assets_;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<platform::ExtractEndpoint> extractEndpoint_;
};

class ThreadStartError : public std::runtime_error {
 public:
  ThreadStartError() : std::runtime_error("unable to create thread with 8MiB stack") {}
};

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. Throws ThreadStartError
// when the thread cannot be made; an exception thrown by `fn` is rethrown here.
void runWithLargeStack(const std::function<void()>& fn);

}  // namespace host
