#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace base {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::close() {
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

}  // namespace base
