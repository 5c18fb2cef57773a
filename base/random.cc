/*
 * Fills buffers from the kernel's random source and formats sixteen such bytes as a UUID.
 */
#include "base/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace base {

void randomBytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // May return fewer bytes than asked for, so the loop goes on from `filled`; a call interrupted
    // by a signal is repeated.
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::string newUuid() {
  std::array<std::byte, 16> bytes{};
  randomBytes(bytes);
  // Sets the version digit to 4 and the top two bits of byte 8 to 10: 0xff there becomes 0xbf.
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    auto value = std::to_integer<unsigned>(bytes[i]);
    text.push_back(kHex[value >> 4]);
    text.push_back(kHex[value & 0xf]);
  }
  return text;
}

}  // namespace base
