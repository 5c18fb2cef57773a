// A fresh directory of its own under the system's temporary directory, removed with
// everything in it when the object is destroyed. Used by tests, benchmarks and anything
// that needs scratch space no other process shares. Any thread; not copyable.
#pragma once

#include <filesystem>
#include <string_view>

namespace base {

class TempDir {
 public:
  // Throws std::system_error when the directory cannot be made.
  explicit TempDir(std::string_view prefix = "korvi");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace base
