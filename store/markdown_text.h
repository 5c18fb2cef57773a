// Markdown lines shared by the canvas file and the Markdown outline: headings that read back
// as the text they were written from, and the line rules a reader applies to the text around
// them (ATX headings, fenced code).
//
// Pure functions of their arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace store {

// The text on one line: each line break (LF, CR, CR LF) becomes one blank.
std::string singleLine(std::string_view text);

// "#" repeated `level` times (1 to 6), a blank and singleLine(text). A text that ends in "#"
// gets a closing "#" of its own, which a reader drops, so it keeps the ones of the text.
std::string headingLine(int level, std::string_view text);

// The text of an ATX heading line ("## Title ##" gives "Title"), or nullopt when the line
// (with or without its final CR) is not one.
std::optional<std::string> headingText(std::string_view line);

// Follows fenced code blocks (``` or ~~~) line by line, so that heading rules are applied
// only outside them.
class FenceTracker {
 public:
  // Whether `line` belongs to a fenced code block (its fence lines included); call once per
  // line, in order.
  bool inCode(std::string_view line);

 private:
  char fence_ = 0;  // the fence character of the open block, 0 outside one
  std::size_t length_ = 0;
};

}  // namespace store
