// UTF-8 text helpers that keep the script-engine meaning of "character", "length" and
// "white space" for text held as UTF-8 bytes.
//
// Lengths and cuts count UTF-16 code units (a character outside the Basic Multilingual
// Plane counts two), as the interface's string lengths do, but a cut never splits a
// character. White space is the script engine's set: the ASCII blanks and line breaks,
// the no-break space, the byte-order mark, the line and paragraph separators and the
// Unicode space separators.
//
// Pure functions of their arguments; any thread. Invalid UTF-8 never crashes any of them:
// `toValidUtf8` replaces each maximal invalid subpart by U+FFFD, as a browser's decoder
// does, and the others treat an invalid byte as one character that is not white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool isValidUtf8(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD; the valid text around it is kept.
std::string toValidUtf8(std::string_view text);

// Text that is guaranteed valid UTF-8: a view of the input when it already is, else of a
// repaired copy held here. Keep the object alive while the view is in use.
class ValidUtf8 {
 public:
  explicit ValidUtf8(std::string_view text);
  ValidUtf8(const ValidUtf8&) = delete;
  ValidUtf8& operator=(const ValidUtf8&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string repaired_;
  std::string_view view_;
};

// Whether the code point is white space or a line terminator in the script engine's sense.
bool isJsSpace(char32_t c);

// The text without leading and trailing white space (script `trim`, `trimEnd`).
std::string_view trimJs(std::string_view text);
std::string_view trimEndJs(std::string_view text);

// Every run of white space replaced by one blank (no trimming).
std::string collapseJsSpace(std::string_view text);

// The length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

// The longest prefix of at most `units` UTF-16 code units that ends on a character boundary.
std::string_view truncateUtf16(std::string_view text, std::size_t units);

// The byte length of the character that starts at `text[at]` (1 for an invalid byte).
std::size_t charLengthAt(std::string_view text, std::size_t at);

}  // namespace base
