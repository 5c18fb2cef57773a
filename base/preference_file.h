// PreferenceFile: the interface's key-value preferences kept in one JSON file.
//
// The file is one JSON object whose values are all strings ("preferences.json" in the
// configuration directory). It is read once, when the object is made; after that reads are
// served from memory. Every change replaces the whole file atomically: a temporary file in
// the same directory, owner-only (0600), written and fsynced, renamed over the old one, and
// the directory fsynced, so a crash leaves either the old or the new file, never a mix.
//
// Writes run on a writer thread of the object's own, in the order of the changes; when
// changes come faster than the disk, only the newest state is written (each write holds
// every key). The interface thread never waits for the disk except in flush(), which the
// destructor calls, so nothing is lost at exit.
//
// A file that is missing, torn or not a JSON object reads as empty; a value that is not a
// string reads as absent. Neither is an error. A failed write is logged (without any value)
// and the in-memory state stays the truth; the next change tries again.
//
// Interface thread only, except that the writer thread touches nothing but its own queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/preferences.h"
#include "base/runtime.h"

namespace base {

class PreferenceFile : public Preferences {
 public:
  // ensureConfigDir() / "preferences.json".
  static std::filesystem::path defaultPath();

  explicit PreferenceFile(std::filesystem::path file);
  ~PreferenceFile() override;
  PreferenceFile(const PreferenceFile&) = delete;
  PreferenceFile& operator=(const PreferenceFile&) = delete;

  std::optional<std::string> getItem(std::string_view key) const override;
  void setItem(std::string_view key, std::string value) override;
  void removeItem(std::string_view key) override;

  // Returns once every change made so far is on disk (or its write has failed).
  void flush();

  const std::filesystem::path& path() const { return file_; }

 private:
  void scheduleWrite();
  void writePending();

  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;

  std::mutex mutex_;
  std::condition_variable written_;
  std::optional<std::string> pending_;  // newest file text not yet taken by the writer
  std::uint64_t changes_ = 0;           // changes handed to the writer so far
  std::uint64_t settled_ = 0;           // changes whose write has finished
  WorkerPool writer_{1};                // last member: its thread stops before the rest goes
};

}  // namespace base
