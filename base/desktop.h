// The desktop services the core calls in-process: native file dialogs, text files at
// paths the user chose, and opening addresses in the desktop's default handler.
// host/ implements them on GTK and GIO. Failures throw std::runtime_error with the host's
// texts ("forbidden path: {path}", "Not allowed to open url {url}", the file system's).
// Called on the interface thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/task.h"

namespace base {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::vector<FileFilter> filters;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> defaultPath;
};

struct SaveDialogOptions {
  std::optional<std::string> defaultPath;  // the proposed file name
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path, or nullopt when the user cancels. A chosen path becomes readable and
  // writable through Files for the rest of the run.
  virtual Task<std::optional<std::string>> open(OpenDialogOptions options) = 0;
  virtual Task<std::optional<std::string>> save(SaveDialogOptions options) = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  virtual Task<std::string> readTextFile(std::string path) = 0;
  // Creates or replaces the file, whole (base/atomic_file.h): a failed write leaves the
  // file that was there.
  virtual Task<void> writeTextFile(std::string path, std::string contents) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // mailto, tel, http and https only; does not wait for the program that opens it.
  virtual Task<void> openUrl(std::string url) = 0;
};

}  // namespace base
