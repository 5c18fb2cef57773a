// The desktop services behind base/desktop.h: native GTK file choosers (modal to the main
// window), text files at paths chosen in those dialogs, and opening addresses in the
// desktop's default handler.
//
// A path chosen in any dialog of this run is recorded in ChosenPaths; the file service
// refuses every other path ("forbidden path: {path}"), so the core can read and write
// exactly the files the user picked.
//
// For tests only: when KORVI_TEST_DIALOG_ANSWER is set in the environment, every dialog
// answers its value at once without showing anything (the empty value answers "cancelled").
//
// All objects are owned by HostApp for the whole run. Interface thread only; file reading
// and writing run on the worker pool.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/desktop.h"

typedef struct _GtkWindow GtkWindow;

namespace host {

inline constexpr std::string_view kScriptedDialogVariable = "KORVI_TEST_DIALOG_ANSWER";

// Paths granted by the user's choices in this run. A path is granted only as the dialog
// spelled it: a lexically "equal" spelling through ".." may name another file once
// symbolic links are followed.
class ChosenPaths {
 public:
  void add(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

class GtkDialogs final : public base::Dialogs {
 public:
  explicit GtkDialogs(ChosenPaths& chosen) : chosen_(chosen) {}
  // The window the dialogs are modal to; set once the main window exists.
  void setParent(GtkWindow* parent) { parent_ = parent; }

  base::Task<std::optional<std::string>> open(base::OpenDialogOptions options) override;
  base::Task<std::optional<std::string>> save(base::SaveDialogOptions options) override;

 private:
  ChosenPaths& chosen_;
  GtkWindow* parent_ = nullptr;
};

class ChosenPathFiles final : public base::Files {
 public:
  explicit ChosenPathFiles(const ChosenPaths& chosen) : chosen_(chosen) {}

  base::Task<std::string> readTextFile(std::string path) override;
  base::Task<void> writeTextFile(std::string path, std::string contents) override;

 private:
  const ChosenPaths& chosen_;
};

// True for the addresses the program may hand to the desktop: mailto:, tel:, http://
// and https:// (scheme in any case).
bool isOpenableUrl(std::string_view url);

class DesktopOpener final : public base::Opener {
 public:
  base::Task<void> openUrl(std::string url) override;
};

}  // namespace host
