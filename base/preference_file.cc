#include "base/preference_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/app_info.h"
#include "base/json.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace base {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Replaces `file` by a file holding `text`, in the way described in the header.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::create_directories(dir);
  std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));  // mkostemp creates it 0600
  if (out.get() < 0) fail("create " + temp);
  try {
    if (::fchmod(out.get(), S_IRUSR | S_IWUSR) != 0) fail("chmod");
    writeAll(out.get(), text, "write");
    if (::fsync(out.get()) != 0) fail("fsync");
    if (!out.close()) fail("close");
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("rename");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) fail("fsync " + dir.string());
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
    covered = changes_;
  }
  try {
    replaceFile(file_, text);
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
