#include "base/json_writer.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;

// The high bit of every zero byte of `word`; no carry crosses a byte, so the flags are exact.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}
// The high bit of every control character of `word`.
constexpr std::uint64_t controlBytes(std::uint64_t word) {
  return ~(((word & kLow7) + kOnes * (0x80 - 0x20)) | word | kLow7);
}
constexpr std::uint64_t bytesEqual(std::uint64_t word, char c) {
  return zeroBytes(word ^ (kOnes * static_cast<unsigned char>(c)));
}
// The high bit of every byte that needs an escape: a control character, '"' or '\\'.
constexpr std::uint64_t escapeFlags(std::uint64_t word) {
  return controlBytes(word) | bytesEqual(word, '"') | bytesEqual(word, '\\');
}

std::uint64_t load(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);  // little-endian: the first byte is the lowest
  return word;
}

bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The escape's length: "\n" and the like, or "\u00xx" for the other control characters.
std::size_t escapeLength(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;
  }
}

char* writeEscape(char* out, unsigned char c) {
  *out++ = '\\';
  switch (c) {
    case '"':
      *out++ = '"';
      return out;
    case '\\':
      *out++ = '\\';
      return out;
    case '\b':
      *out++ = 'b';
      return out;
    case '\f':
      *out++ = 'f';
      return out;
    case '\n':
      *out++ = 'n';
      return out;
    case '\r':
      *out++ = 'r';
      return out;
    case '\t':
      *out++ = 't';
      return out;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      for (char digit : {'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]}) *out++ = digit;
      return out;
    }
  }
}

// The escaped length of text[0, size): every escape adds a byte, and a control character
// without a short form ("\\u00xx") four more.
std::size_t escapedLength(const char* text, std::size_t size) {
  std::size_t length = size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = load(text + i);
    const std::uint64_t control = controlBytes(word);
    const std::uint64_t flags = control | bytesEqual(word, '"') | bytesEqual(word, '\\');
    if (flags == 0) continue;
    length += static_cast<std::size_t>(__builtin_popcountll(flags));
    if (control == 0) continue;
    const std::uint64_t shortForm = bytesEqual(word, '\n') | bytesEqual(word, '\t') |
                                    bytesEqual(word, '\r') | bytesEqual(word, '\b') |
                                    bytesEqual(word, '\f');
    length += 4 * static_cast<std::size_t>(__builtin_popcountll(control & ~shortForm));
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (needsEscape(c)) length += escapeLength(c) - 1;
  }
  return length;
}

// Writes text[0, size) escaped at `out`, which has escapedLength(text, size) bytes.
void escapeInto(char* out, const char* text, std::size_t size) {
  std::size_t copied = 0;  // bytes of `text` already written
  std::size_t i = 0;
  while (i < size) {
    std::size_t special;
    if (i + 8 <= size) {
      const std::uint64_t flags = escapeFlags(load(text + i));
      if (flags == 0) {
        i += 8;
        continue;
      }
      special = i + static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
    } else {
      special = i;
      while (special < size && !needsEscape(static_cast<unsigned char>(text[special]))) {
        ++special;
      }
      if (special == size) break;
    }
    std::memcpy(out, text + copied, special - copied);
    out = writeEscape(out + (special - copied), static_cast<unsigned char>(text[special]));
    copied = i = special + 1;
  }
  std::memcpy(out, text + copied, size - copied);
}

// Long texts (a whole page) are escaped in pieces side by side.
constexpr std::size_t kPieceBytes = 1 << 18;
constexpr std::size_t kParallelBytes = 4 * kPieceBytes;

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  if (!isValidUtf8(text)) {
    // Rare, and nlohmann's way of replacing bad sequences is the form to keep.
    out +=
        OrderedJson(std::string(text)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return;
  }
  // Escaping looks at single ASCII bytes only, so pieces may be cut anywhere.
  const std::size_t pieces = text.size() < kParallelBytes ? 1 : text.size() / kPieceBytes;
  const std::size_t pieceBytes = text.size() / pieces;
  const auto piece = [&](std::size_t i) {
    const std::size_t begin = i * pieceBytes;
    return text.substr(begin, i + 1 == pieces ? std::string_view::npos : pieceBytes);
  };
  std::vector<std::size_t> offsets(pieces + 1, 0);
  const auto measure = [&](std::size_t i) {
    offsets[i + 1] = escapedLength(piece(i).data(), piece(i).size());
  };
  const std::size_t start = out.size() + 1;
  if (pieces == 1) {
    measure(0);
  } else {
    parallelFor(pieces, measure);
  }
  for (std::size_t i = 0; i < pieces; ++i) offsets[i + 1] += offsets[i];
  out.resize(start + offsets[pieces] + 1);
  out[start - 1] = '"';
  out.back() = '"';
  const auto write = [&](std::size_t i) {
    escapeInto(out.data() + start + offsets[i], piece(i).data(), piece(i).size());
  };
  if (pieces == 1) {
    write(0);
  } else {
    parallelFor(pieces, write);
  }
}

void JsonWriter::newline(std::size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  newline(counts_.size());
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0) newline(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::beginObject() {
  open('{');
}
void JsonWriter::endObject() {
  close('}');
}
void JsonWriter::beginArray() {
  open('[');
}
void JsonWriter::endArray() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
}

void JsonWriter::number(std::int64_t value) {
  beforeValue();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::number(double value) {
  beforeValue();
  // nlohmann's own shortest form (and its "null" for what JSON cannot hold).
  out_ += OrderedJson(value).dump();
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

}  // namespace base
