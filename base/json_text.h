// Reading a JSON document from a file the user chose (a session file, a canvas), as a
// browser's JSON.parse of the file's text would read it.
//
// The bytes are decoded as a browser decodes UTF-8 (each invalid sequence becomes U+FFFD),
// a leading byte-order mark is dropped, and an escaped surrogate without its other half
// (valid JSON that the JSON reader refuses) reads as U+FFFD. The result is the unordered
// Json type: the ordered one copies its values, recursively, whenever an object grows, so
// a deeply nested early field would overflow the stack.
//
// Pure function of its argument; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace base {

// The document, or nullopt when the text is not JSON.
std::optional<Json> parseJsonText(std::string_view bytes);

}  // namespace base
