// Reading an ExtractPayload from the body of a POST "/extract".
//
// Accepted forms: an object with a text `html` and optional `source_url` and
// `source_title` (text or null; absent means null), other fields ignored; or an array of
// exactly those three values in that order. The body is read as a stream of parse events,
// so fields the endpoint ignores are never built in memory, and a field given twice is
// caught. Failures say what went wrong and where: "{message} at line {line} column {column}",
// lines and columns counted from 1 in bytes.
//
// Pure functions of their input; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/extract_page.h"

namespace platform {

struct PayloadError {
  enum class Kind {
    kSyntax,  // the body is not JSON
    kShape,   // JSON, but not an ExtractPayload
  };
  Kind kind;
  std::string message;  // "{message} at line {line} column {column}"
};

// The page, or why the body is not one. `body` is consumed (its strings are moved out).
std::variant<base::ExtractPayload, PayloadError> parseExtractPayload(std::string&& body);

}  // namespace platform
