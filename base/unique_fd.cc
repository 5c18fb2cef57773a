/*
 * Closes owned descriptors and moves whole texts through POSIX read and write, which may transfer
 * less than asked. Failures become std::system_error with the caller's `what` as prefix.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace base {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::close() {
  // Gives up the descriptor before closing, so the destructor does not close the number again,
  // even after a failure.
  return ::close(std::exchange(fd_, -1)) == 0;
}

void writeAll(int fd, std::string_view text, const std::string& what) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string readAll(int fd, const std::string& what) {
  // A regular file is read into a buffer one byte longer than what is left of it, so the
  // second read sees the end at once; a pipe fills a buffer that doubles.
  std::size_t initial = 1 << 16;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // With 10 bytes and the offset at 4, the buffer gets 7: the first read can take 6 and the
    // second returns 0 without growing it. The size is only a starting point, as the loop reads on
    // if the file has grown.
    if (status.st_size >= at && at >= 0)
      initial = static_cast<std::size_t>(status.st_size - at) + 1;
  }
  std::string text(initial, '\0');
  std::size_t size = 0;
  for (;;) {
    // A full buffer must grow first, since a read of zero bytes would return 0 and look like the
    // end.
    if (size == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), what);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  return text;
}

std::string readFile(const std::string& path, const std::string& what) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), what);
  struct stat status {};
  // Opening a directory for reading succeeds, so it is turned down here, before any read.
  if (::fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw std::system_error(EISDIR, std::generic_category(), what);
  }
  return readAll(fd.get(), what);
}

}  // namespace base
