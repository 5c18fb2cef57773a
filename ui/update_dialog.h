// UpdateDialog: the offer of the update the start-up check found (App::availableUpdate),
// and its installation. "Install & Restart" downloads, verifies and installs the package
// through base::Updater, turning its progress records into the bar: "Started" gives the
// length (none: the bar stays empty), each "Progress" adds its piece, rounded to whole per
// cent, "Finished" fills the bar and shows "Restarting…", which the dialog then never
// leaves. A failed attempt shows "Install failed. Try again." and offers the buttons again;
// the error itself goes to the log only ("[korvi:update] downloadAndInstall {error}").
// Nothing dismisses the dialog while an installation runs; otherwise dismissing drops the
// update until the next start.
//
// The page draws it (ui/update_dialog.tsx) from the stores "app" (the update) and
// "updateDialog" (ui/update_dialog_protocol.h), and calls its operations through the
// commands registered by registerCommands().
//
// The App and the updater must outlive the dialog, and the dialog every installation it
// started. Interface thread only; every change of its state notifies subscribers once.
#pragma once

#include <cstdint>
#include <string>

#include "base/observable.h"
#include "base/task.h"
#include "base/updater.h"
#include "ui/app.h"
#include "ui/command_bridge.h"
#include "ui/publisher.h"
#include "ui/update_dialog_protocol.h"

namespace ui {

// The bar's width for `received` of `total` bytes: whole per cent, halves rounded up,
// never beyond 100; 0 while the total is unknown (0).
std::int64_t updateProgress(std::uint64_t received, std::uint64_t total);

class UpdateDialog : public base::Observable {
 public:
  UpdateDialog(App& app, base::Updater& updater);
  UpdateDialog(const UpdateDialog&) = delete;
  UpdateDialog& operator=(const UpdateDialog&) = delete;

  const UpdateDialogState& state() const { return state_; }

  // Downloads and installs the offered update; completes when the attempt has ended, in
  // success or failure (never throwing for the attempt's own failure). Does nothing while
  // an attempt runs; throws std::logic_error when no update is offered.
  base::Task<void> install();

  // The close button, "Later" and the backdrop: drops the update unless installing.
  void dismiss();

  // Makes the commands of ui/update_dialog_protocol.h callable by the page.
  void registerCommands(CommandBridge& bridge);
  // Publishes the store "updateDialog".
  void publish(Publisher& publisher);

 private:
  void receive(const base::UpdateEvent& event);
  void finish();

  App& app_;
  base::Updater& updater_;
  UpdateDialogState state_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ui
