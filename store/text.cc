/*
 * Finds white space by its UTF-8 bytes: spaceAt measures one white-space character, and both
 * public functions step over it whole while taking other text byte by byte.
 */
#include "store/text.h"

#include <cstddef>

namespace store {

namespace {

// Length in bytes of the white-space character starting at `at`, or 0.
std::size_t spaceAt(std::string_view s, std::size_t at) {
  // char may be signed, and then a byte such as 0xC2 would compare as negative.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(at);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && at + 1 < s.size() && byte(at + 1) == 0xA0) return 2;  // U+00A0
  if (at + 2 >= s.size()) return 0;
  unsigned char c1 = byte(at + 1), c2 = byte(at + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  // E2 80 80 to E2 80 8A are U+2000 to U+200A; A8, A9 and AF end U+2028, U+2029 and U+202F.
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  if (c == 0xEF && c1 == 0xBB && c2 == 0xBF) return 3;  // U+FEFF
  return 0;
}

}  // namespace

std::string normalizeWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = spaceAt(text, i)) {
      // Leading white space leaves nothing pending, and a trailing blank is never written: " a  b
      // " gives "a b".
      pendingBlank = !out.empty();
      i += n;
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    // Stepping by one byte is enough, because a UTF-8 continuation byte (0x80 to 0xBF) never
    // matches the first byte of a white-space character.
    out.push_back(text[i++]);
  }
  return out;
}

std::string trimText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = spaceAt(text, begin);
    if (!n) break;
    begin += n;
  }
  // Scan forward so that multi-byte white space at the end is recognised whole.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t n = spaceAt(text, i);
    if (n) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace store
