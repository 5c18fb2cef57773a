// Test stand-ins for the desktop services: dialogs that answer scripted paths, and a file
// service on the real file system (no allow-list) for tests that need files (base::TempDir
// gives them a private directory).
// Interface thread only, like the services they stand in for.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/desktop.h"

namespace store::testing {

// Each open() or save() takes the next scripted answer (nullopt: the user cancelled) and
// records the options it was shown. Running out of answers fails the call.
class ScriptedDialogs : public base::Dialogs {
 public:
  void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }

  base::Task<std::optional<std::string>> open(base::OpenDialogOptions options) override;
  base::Task<std::optional<std::string>> save(base::SaveDialogOptions options) override;

  std::vector<base::OpenDialogOptions> opened;
  std::vector<base::SaveDialogOptions> saved;

 private:
  std::optional<std::string> next();
  std::deque<std::optional<std::string>> answers_;
};

class DiskFiles : public base::Files {
 public:
  base::Task<std::string> readTextFile(std::string path) override;
  base::Task<void> writeTextFile(std::string path, std::string contents) override;
};

}  // namespace store::testing
