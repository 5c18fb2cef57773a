// White-space handling of stored and compared texts, with the white space of the page's
// script language: ASCII blanks and controls \t..\r plus the Unicode space separators,
// no-break spaces, the line and paragraph separators and the byte-order mark.
// Pure functions on UTF-8 text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace store {

// Both ends trimmed.
std::string trimText(std::string_view text);
// Every run of white space replaced by one blank, both ends trimmed.
std::string normalizeWhitespace(std::string_view text);

}  // namespace store
