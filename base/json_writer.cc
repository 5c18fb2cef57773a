#include "base/json_writer.h"

#include <charconv>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of each byte of `word` that is below `limit` (at most 128). Bits above the
// lowest one may be false (a borrow), the lowest one never is.
constexpr std::uint64_t bytesBelow(std::uint64_t word, std::uint64_t limit) {
  return (word - kOnes * limit) & ~word & kHighBits;
}
constexpr std::uint64_t bytesEqual(std::uint64_t word, std::uint8_t byte) {
  return bytesBelow(word ^ (kOnes * byte), 1);
}
// Flags the bytes that need an escape; the lowest flag is the first such byte.
constexpr std::uint64_t escapeFlags(std::uint64_t word) {
  return bytesBelow(word, 0x20) | bytesEqual(word, '"') | bytesEqual(word, '\\');
}

bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  if (!isValidUtf8(text)) {
    // Rare, and nlohmann's way of replacing bad sequences is the form to keep.
    out +=
        OrderedJson(std::string(text)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t copied = 0;  // bytes of `text` already written
  std::size_t i = 0;
  while (i < size) {
    std::size_t special = i;
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);  // little-endian: the first byte is the lowest
      const std::uint64_t flags = escapeFlags(word);
      if (flags == 0) {
        i += 8;
        continue;
      }
      special = i + static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
    } else {
      while (special < size && !needsEscape(static_cast<unsigned char>(data[special]))) ++special;
      if (special == size) break;
    }
    out.append(data + copied, special - copied);
    appendEscape(out, static_cast<unsigned char>(data[special]));
    copied = i = special + 1;
  }
  out.append(data + copied, size - copied);
  out.push_back('"');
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
