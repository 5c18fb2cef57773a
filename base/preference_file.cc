/*
 * Keeps string preferences in a map and saves the whole map as JSON on a writer thread. setItem()
 * and removeItem() change the map and call scheduleWrite(), which serializes it on the caller's
 * thread and leaves the text in pending_; writePending() takes it from there and replaces the
 * file. mutex_ guards pending_, changes_ and settled_, while values_ needs no lock because the
 * writer never reads it.
 */
#include "base/preference_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/app_info.h"
#include "base/atomic_file.h"
#include "base/json.h"
#include "base/log.h"

namespace base {
namespace {

// Replaces `file` by a file holding `text`, in the way described in the header. Failures
// name the step: "write: {reason}", "fsync {directory}: {reason}".
void writePreferenceFile(const std::filesystem::path& file, const std::string& text) {
  // A bare file name has an empty parent path; the current directory stands in for it.
  std::filesystem::create_directories(file.parent_path().empty() ? "." : file.parent_path());
  try {
    base::replaceFile(file, text, {.mode = S_IRUSR | S_IWUSR});
  } catch (const FileStepError& error) {
    const std::string where = error.path().string();
    std::string what;
    switch (error.step()) {
      case FileStep::kCreate:
        what = "create " + where;
        break;
      case FileStep::kMode:
        what = "chmod";
        break;
      case FileStep::kWrite:
        what = "write";
        break;
      case FileStep::kSync:
        what = "fsync";
        break;
      case FileStep::kClose:
        what = "close";
        break;
      case FileStep::kPlace:
        what = "rename";
        break;
      case FileStep::kSyncDirectory:
        what = "fsync " + where;
        break;
    }
    // system_error appends the reason to `what`, giving "write: {reason}".
    throw std::system_error(error.code(), what);
  }
}

}  // namespace

std::filesystem::path PreferenceFile::defaultPath() {
  return ensureConfigDir() / "preferences.json";
}

PreferenceFile::PreferenceFile(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto stored = parseWholeJson(text.str());
  if (!stored.is_object()) {
    hostLog("preferences: " + file_.string() + " is not readable; starting from empty preferences");
    return;
  }
  for (auto& [key, value] : stored.items()) {
    // A value skipped here is not in values_, so the next write leaves it out of the file.
    if (value.is_string()) values_.emplace(key, value.get<std::string>());
  }
}

PreferenceFile::~PreferenceFile() {
  flush();
}

std::optional<std::string> PreferenceFile::getItem(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void PreferenceFile::setItem(std::string_view key, std::string value) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  scheduleWrite();
}

void PreferenceFile::removeItem(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  scheduleWrite();
}

void PreferenceFile::flush() {
  std::unique_lock lock(mutex_);
  // Holds at once when nothing is outstanding. A failed write counts as settled too, so this
  // cannot wait forever on a bad disk.
  written_.wait(lock, [this] { return settled_ == changes_; });
}

void PreferenceFile::scheduleWrite() {
  Json object = Json::object();
  for (const auto& [key, value] : values_) object[key] = value;
  // Replacement characters rather than an exception for a value that is not UTF-8.
  std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool writerIdle;
  {
    std::lock_guard lock(mutex_);
    // Text still waiting means a job that will take it is already queued, so swapping the text is
    // enough. Three changes before the writer runs make one job, which writes the third text.
    writerIdle = !pending_.has_value();
    pending_ = std::move(text);
    ++changes_;
  }
  if (writerIdle) writer_.submit([this] { writePending(); });
}

void PreferenceFile::writePending() {
  std::string text;
  std::uint64_t covered;
  {
    std::lock_guard lock(mutex_);
    text = std::move(*pending_);
    pending_.reset();
    // Counted together with taking the text, because changes may arrive during the write. If 5 are
    // covered and 2 more come in, settled_ becomes 5 against 7 and flush() waits for the next job.
    covered = changes_;
  }
  try {
    writePreferenceFile(file_, text);
  } catch (const std::exception& error) {
    hostLog("preferences: could not write " + file_.string() + ": " + error.what());
  }
  {
    std::lock_guard lock(mutex_);
    settled_ = covered;
  }
  written_.notify_all();
}

}  // namespace base
