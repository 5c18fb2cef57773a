// What the subcommands read and write: the input file or standard input, the output file
// (replaced whole or left alone) or standard output, and the text forms of times and JSON
// that listings and scripts read.
//
// Failures throw std::runtime_error with a message that names the file. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace cli {

// The whole file, or standard input for "-".
std::string readInput(const std::string& path);

// Standard output (no path, or "-"), or the file replaced whole (base/atomic_file.h): the
// text goes to a temporary file beside it that is renamed over it only once complete, so a
// failure never leaves half a file.
void writeOutput(const std::optional<std::string>& path, std::string_view text);

// The text on `stream`, flushed; throws when it cannot be written (a closed pipe, a full disk).
void writeAll(std::FILE* stream, std::string_view text);

// JSON for scripts: two-space indentation and a final line feed.
std::string jsonText(const base::OrderedJson& value);

// One line of a listing: control characters (a title may hold line breaks) become blanks.
std::string oneLine(std::string_view text);

// Milliseconds since the epoch as the local time "2024-05-01 14:03", for people.
std::string localTime(std::int64_t ms);
// As ISO 8601 in UTC with milliseconds, "2024-05-01T12:03:04.005Z", for scripts.
std::string isoTime(std::int64_t ms);

// Whether `stream` is a terminal that shows bold text (TERM set and not "dumb").
bool isStyledTerminal(std::FILE* stream);

}  // namespace cli
