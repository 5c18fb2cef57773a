/*
 * Drives one installation attempt at a time and keeps the state the page shows for it. install()
 * resets the state and awaits the updater, whose events reach receive() meanwhile; finish() or the
 * catch block then sets the closing state. Since installing stays true after success, install()
 * and dismiss() do nothing from then on.
 */
#include "ui/update_dialog.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/log.h"

namespace ui {

std::int64_t updateProgress(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  if (received >= total) return 100;
  // round(received / total × 100) in whole numbers: no floating-point ties at .5.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(received) * 200 + total;
  // Adding half the divisor rounds to nearest: 5 of 1000 gives (1000 + 1000) / 2000 = 1, 4 of 1000
  // gives 1800 / 2000 = 0.
  return static_cast<std::int64_t>(scaled / (static_cast<unsigned __int128>(total) * 2));
}

UpdateDialog::UpdateDialog(App& app, base::Updater& updater) : app_(app), updater_(updater) {}

base::Task<void> UpdateDialog::install() {
  if (state_.installing) co_return;
  if (!app_.availableUpdate()) throw std::logic_error("no update is offered");
  const std::int64_t rid = app_.availableUpdate()->rid;
  state_ = UpdateDialogState{.installing = true};
  received_ = 0;
  total_ = 0;
  notify();
  try {
    co_await updater_.downloadAndInstall(
        rid, [this](const base::UpdateEvent& event) { receive(event); });
  } catch (...) {
    base::logFailure("[korvi:update] downloadAndInstall", base::describe(std::current_exception()));
    // The progress reached is kept; the next install() resets it.
    state_.installing = false;
    state_.failed = true;
    state_.statusText = std::string(kUpdateFailed);
    notify();
    co_return;
  }
  // Installed: the dialog stays at "Restarting…" with its buttons disabled.
  finish();
}

void UpdateDialog::receive(const base::UpdateEvent& event) {
  switch (event.kind) {
    case base::UpdateEvent::Kind::kStarted:
      // A missing length becomes 0, for which updateProgress() returns 0 throughout.
      total_ = event.contentLength.value_or(0);
      break;
    case base::UpdateEvent::Kind::kProgress: {
      received_ += event.chunkLength;
      const std::int64_t progress = updateProgress(received_, total_);
      if (progress == state_.progress) return;  // most pieces move the bar by less than 1%
      state_.progress = progress;
      notify();
      break;
    }
    case base::UpdateEvent::Kind::kFinished:
      finish();
      break;
  }
}

void UpdateDialog::finish() {
  // Runs for the finished event and again when install() resumes; the second call must not notify.
  // Progress alone can't tell, as the last piece may already have made it 100.
  if (state_.progress == 100 && state_.statusText == kUpdateRestarting) return;
  state_.progress = 100;
  state_.statusText = std::string(kUpdateRestarting);
  notify();
}

void UpdateDialog::dismiss() {
  if (state_.installing) return;
  state_ = UpdateDialogState{};
  app_.dismissUpdate();
  notify();
}

void UpdateDialog::registerCommands(CommandBridge& bridge) {
  bridge.handle<InstallUpdateCommand>([this](NoArgs) { return install(); });
  bridge.handle<DismissUpdateDialogCommand>([this](NoArgs) { dismiss(); });
}

void UpdateDialog::publish(Publisher& publisher) {
  publisher.publish<UpdateDialogState>({this}, [this] { return state(); });
}

}  // namespace ui
