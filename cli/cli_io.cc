/*
 * Moves whole texts between the program and its files or standard streams, and turns values into
 * printable text. Output goes either through writeAll to stdout or through base::replaceFile to a
 * path. Both time formatters split their value with splitMs first and fall back to the bare
 * millisecond count when the calendar conversion fails. The functions keep no state between calls.
 */
#include "cli/cli_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace cli {

std::string readInput(const std::string& path) {
  if (path == "-") return base::readAll(STDIN_FILENO, "cannot read standard input");
  return base::readFile(path, "cannot read " + path);
}

void writeAll(std::FILE* stream, std::string_view text) {
  // Without the flush, text could sit in the stdio buffer and a full disk would go unnoticed here.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
}

void writeOutput(const std::optional<std::string>& path, std::string_view text) {
  if (!path || *path == "-") {
    writeAll(stdout, text);
    return;
  }
  try {
    base::replaceFile(*path, text);
  } catch (const base::FileStepError& error) {
    throw std::runtime_error("cannot write " + *path + ": " + error.code().message());
  }
}

std::string jsonText(const base::OrderedJson& value) {
  return value.dump(2) + '\n';
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // The cast keeps UTF-8 bytes from 0x80 up intact: where char is signed they are negative and
    // would pass as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

namespace {

// Whole seconds and the milliseconds after them, rounding towards the past (a time before
// 1970 included).
std::pair<std::time_t, int> splitMs(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division truncates towards zero, so -1 gives 0 and -1; the correction makes that second -1 and
  // 999 ms, keeping rest within 0 to 999.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<int>(rest)};
}

}  // namespace

std::string localTime(std::int64_t ms) {
  const auto [seconds, rest] = splitMs(ms);
  std::tm parts{};
  if (!localtime_r(&seconds, &parts)) return std::to_string(ms);
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) ? text : std::to_string(ms);
}

std::string isoTime(std::int64_t ms) {
  const auto [seconds, rest] = splitMs(ms);
  std::tm parts{};
  char text[48];
  if (!gmtime_r(&seconds, &parts) ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
    return std::to_string(ms);
  }
  char millis[8];
  // rest is at most 999, so this takes five characters and the terminator; 5 becomes ".005Z".
  std::snprintf(millis, sizeof millis, ".%03dZ", rest);
  return std::string(text) + millis;
}

bool isStyledTerminal(std::FILE* stream) {
  if (::isatty(::fileno(stream)) != 1) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace cli
