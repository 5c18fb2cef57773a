// The shell's panels as the window runs them: the history panel (ui/history_panel.h, made
// by the owner, since the search box opens sessions with it too), the settings dialog
// (ui/settings_modal.h) and the help dialog's content (ui/help_modal.h), over the
// workspace's stores and wired to the shell that shows and hides them:
// - the history panel's close request clears the shell's historyOpen;
// - the settings dialog is told each time the shell opens it (SettingsModal::shown), so
//   its "Models" tab asks the local Ollama server again;
// - the help content follows the shell's touch mode.
// publish() registers the stores "historyPanel", "settingsModal" and "helpModal";
// registerCommands() the commands of ui/history_panel_protocol.h and
// ui/settings_modal_protocol.h.
//
// Made after the App (host/host_app.cc), on the interface thread; the core, the workspace,
// the App, the history panel and the endpoint must outlive it, and it every task it
// started (idle() awaits them). Interface thread only.
#pragma once

#include <string>

#include "base/extract_endpoint.h"
#include "base/signal.h"
#include "base/task.h"
#include "ui/app.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/history_panel.h"
#include "ui/publisher.h"
#include "ui/settings_modal.h"
#include "ui/workspace.h"

namespace ui {

class Panels {
 public:
  struct Services {
    Core& core;
    Workspace& workspace;
    App& app;
    HistoryPanel& history;
    base::ExtractEndpointControl& endpoint;
  };
  explicit Panels(Services services);
  Panels(const Panels&) = delete;
  Panels& operator=(const Panels&) = delete;

  void publish(Publisher& publisher);
  void registerCommands(CommandBridge& bridge);

  // Completes when every task the panels started has finished.
  base::Task<void> idle();

  HistoryPanel& history;
  SettingsModal settings;

 private:
  Core& core_;
  Workspace& workspace_;
  App& app_;
  bool settingsOpen_ = false;  // as last seen, to tell the dialog when it opens
  base::Subscription historyClose_;
  base::Subscription appChanges_;
};

}  // namespace ui
