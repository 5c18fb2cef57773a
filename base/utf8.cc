#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code;       // kInvalid for an invalid subpart
  std::size_t length;  // bytes taken: the whole character, or the maximal invalid subpart
};

// One step of a UTF-8 decoder that follows the Unicode "maximal subpart" rule, so that
// repairing text gives the same U+FFFD count as a browser's decoder.
Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t need;
  char32_t code;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (at + taken >= text.size()) return {kInvalid, taken};
    const std::uint8_t next = byte(at + taken);
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    if (next < lo || next > hi) return {kInvalid, taken};
    code = (code << 6) | (next & 0x3F);
    ++taken;
  }
  return {code, taken};
}

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Lead bytes of the non-ASCII white space characters (U+00A0, U+1680, U+2000 to U+205F,
// U+3000, U+FEFF).
bool mayStartWideSpace(unsigned char c) {
  return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3 || c == 0xEF;
}

std::size_t spaceLengthAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  if (!mayStartWideSpace(c)) return 0;
  Decoded d = decodeAt(text, at);
  return d.code != kInvalid && isJsSpace(d.code) ? d.length : 0;
}

// Whether the white space character ending at byte `end` (exclusive) exists; its length.
std::size_t spaceLengthBefore(std::string_view text, std::size_t end) {
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (last < 0x80) return isAsciiSpace(last) ? 1 : 0;
  // Every non-ASCII space is two or three bytes long.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    Decoded d = decodeAt(text, start);
    return d.length == len && d.code != kInvalid && isJsSpace(d.code) ? len : 0;
  }
  return 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: most text is mostly ASCII.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decodeAt(text, i);
    if (d.code == kInvalid) return false;
    i += d.length;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decodeAt(text, i);
    if (d.code == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

ValidUtf8::ValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) {
    view_ = text;
  } else {
    repaired_ = toValidUtf8(text);
    view_ = repaired_;
  }
}

bool isJsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimEndJs(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t len = spaceLengthBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view trimJs(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = spaceLengthAt(text, begin);
    if (len == 0) break;
    begin += len;
  }
  return trimEndJs(text.substr(begin));
}

std::string collapseJsSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run up to the next byte that may start white space in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x80 ? isAsciiSpace(c) : mayStartWideSpace(c)) {
        if (spaceLengthAt(text, run) != 0) break;
      }
      ++run;
    }
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    out.push_back(' ');
    i = run;
    std::size_t len;
    while (i < text.size() && (len = spaceLengthAt(text, i)) != 0) i += len;
  }
  return out;
}

std::size_t charLengthAt(std::string_view text, std::size_t at) {
  if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
  Decoded d = decodeAt(text, at);
  return d.code == kInvalid ? 1 : d.length;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = charLengthAt(text, i);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::string_view truncateUtf16(std::string_view text, std::size_t units) {
  std::size_t i = 0;
  std::size_t used = 0;
  while (i < text.size()) {
    const std::size_t len = charLengthAt(text, i);
    const std::size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i += len;
  }
  return text.substr(0, i);
}

}  // namespace base
