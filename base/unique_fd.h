// A file descriptor with one owner, closed when the owner goes, and the read and write loops
// every reader and writer of whole files needs. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  int get() const { return fd_; }
  // Closes now, so that a failing close (a late write error) is seen; false when it failed.
  bool close();

 private:
  int fd_;
};

// Writes all of `text`, retrying interrupted and short writes. Throws std::system_error
// whose text is "{what}: {the system's reason}".
void writeAll(int fd, std::string_view text, const std::string& what);

// Everything left to read from `fd`, in one read when the descriptor says how much there is.
// Throws std::system_error as writeAll does.
std::string readAll(int fd, const std::string& what);

// The whole file at `path` (a directory fails with the system's "Is a directory"). Throws
// std::system_error whose text is "{what}: {the system's reason}".
std::string readFile(const std::string& path, const std::string& what);

}  // namespace base
