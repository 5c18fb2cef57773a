/*
 * Turns raw bytes into a Json value by repairing the text before the parser sees it. parseJsonText
 * runs the steps in order: UTF-8 repair, byte-order mark, lone surrogate escapes, then the parse.
 * The escape pass scans the text once, with unicodeEscapeAt reading each escape and looking ahead
 * for the second half of a pair.
 */
#include "base/json_text.h"

#include <cctype>
#include <string>

#include "base/utf8.h"

namespace base {
namespace {

// The UTF-16 code unit of the escape "\uXXXX" that starts at `at`, if there is one.
std::optional<unsigned> unicodeEscapeAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Setting bit 0x20 lower-cases a letter: in D83D, 'D' gives 13, then 13 * 16 + 8 = 216.
    unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// In place: both escapes are six characters long.
void replaceLoneSurrogateEscapes(std::string& text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      inString = !inString;
    } else if (inString && text[i] == '\\') {
      const std::optional<unsigned> unit = unicodeEscapeAt(text, i);
      if (!unit) {
        // Skipping it keeps an escaped quote from toggling inString.
        ++i;  // the escaped character
        continue;
      }
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        const std::optional<unsigned> next = unicodeEscapeAt(text, i + 6);
        if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
          // With the loop's own increment this passes all twelve characters.
          i += 11;  // a whole pair
          continue;
        }
      }
      if (*unit >= 0xD800 && *unit <= 0xDFFF) text.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
}

}  // namespace

std::optional<Json> parseJsonText(std::string_view bytes) {
  std::string text = toValidUtf8(bytes);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  if (text.find("\\u") != std::string::npos) replaceLoneSurrogateEscapes(text);
  Json parsed = parseWholeJson(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace base
