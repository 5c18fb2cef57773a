// The update dialog's side of the bridge (ui/update_dialog.h): the state it publishes as
// the store "updateDialog" and its two commands. The offered update itself (version,
// notes) is the shell's, in the store "app".
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "ui/bridge_schema.h"

namespace ui {

inline constexpr std::string_view kUpdateDownloading = "Downloading…";
inline constexpr std::string_view kUpdateRestarting = "Restarting…";
inline constexpr std::string_view kUpdateFailed = "Install failed. Try again.";

// "updateDialog": the installation's progress.
struct UpdateDialogState {
  static constexpr std::string_view kName = "updateDialog";
  bool installing = false;  // a download and installation runs (or has ended in success)
  std::string statusText = std::string(kUpdateDownloading);
  std::int64_t progress = 0;  // the bar's width in per cent, 0 to 100
  bool failed = false;        // the last attempt failed
  static constexpr auto fields() {
    using U = UpdateDialogState;
    return std::tuple{field("installing", &U::installing), field("statusText", &U::statusText),
                      field("progress", &U::progress), field("failed", &U::failed)};
  }
};

using UpdateDialogStores = std::tuple<UpdateDialogState>;

// "Install & Restart": answered when the attempt has ended, in success or failure (the
// state says which; the error text is only logged).
struct InstallUpdateCommand {
  static constexpr std::string_view kName = "updateDialog|install";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

// The close button, "Later" and the backdrop: ignored while installing.
struct DismissUpdateDialogCommand {
  static constexpr std::string_view kName = "updateDialog|dismiss";
  using Args = NoArgs;
  using Result = std::nullptr_t;
};

using UpdateDialogCommands = std::tuple<InstallUpdateCommand, DismissUpdateDialogCommand>;

}  // namespace ui
