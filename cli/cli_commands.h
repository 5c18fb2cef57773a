// The subcommands of the command line, for use without a display. cli/cli.cc parses the
// arguments (one parser for every command, so help, errors and "--" behave alike) and
// calls one of these with the options it read:
//
//   korvi convert INPUT     a text or page to a session file, a canvas or an outline
//   korvi sessions          the stored sessions, history order (--json for scripts)
//   korvi export SESSION    one stored session to a session file, a canvas or an outline
//   korvi import FILE       a session file or a canvas into the database
//   korvi search QUERY...   atoms of every session by the words of their title and body
//   korvi key set|delete    a provider key in the secret service, read from standard input
//   korvi token             the extract endpoint's token
//
// Each runs its work on base::runUntilComplete with the program's own parts: the SQL
// service on the user's korvi.db, the settings in the user's preferences and the provider
// keys from the secret service. Results go to standard output (or the -o file, written
// whole or not at all); messages go to standard error. `sessions`, `export` and `search`
// only read: without a database they find nothing and create nothing.
//
// Main thread only; one command runs per process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace cli {

// Process statuses.
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
// `convert --strict`: a model step fell back (no key, the provider did not answer).
inline constexpr int kFellBack = 3;

// The modes `convert --mode` takes: the parser modes, and "settings" for the mode in the
// user's settings. Without --mode an HTML page is read syntactically and anything else as
// a model's answer ("ai").
inline constexpr std::string_view kConvertModes[] = {"ai", "syntactic", "semantic", "manual",
                                                     "settings"};

// The provider keys `korvi key` stores, by the provider's name in the settings.
struct KeyName {
  std::string_view name;   // "claude"
  std::string_view entry;  // the secret service's entry and the settings' key name
  std::string_view maker;  // whose key it is, for messages
};
inline constexpr KeyName kKeyNames[] = {
    {"claude", "anthropicKey", "Anthropic"},
    {"gpt", "openaiKey", "OpenAI"},
    {"gemini", "googleKey", "Google"},
};

struct ConvertOptions {
  std::string input;                // a path, or "-" for standard input
  std::optional<std::string> mode;  // one of kConvertModes; none: by the input's kind
  bool deep = false;
  bool includeNoise = false;
  bool strict = false;
  std::optional<std::string> title;
  std::optional<std::string> format;  // "korvi", "canvas", "markdown"; none: by -o's name
  std::optional<std::string> output;
};
int runConvert(ConvertOptions options);

struct SessionsOptions {
  bool json = false;
};
int runSessions(SessionsOptions options);

struct ExportOptions {
  std::string session;  // an id, or the start of exactly one stored session's id
  std::optional<std::string> format;
  std::optional<std::string> output;
};
int runExport(ExportOptions options);

struct ImportOptions {
  std::string file;                   // a path, or "-" for standard input
  std::optional<std::string> format;  // "korvi" or "canvas"; none: by the file's name
};
int runImport(ImportOptions options);

struct SearchOptions {
  std::vector<std::string> words;  // joined by blanks into the query
  bool json = false;
  std::size_t limit = store::kSearchLimit;
};
int runSearch(SearchOptions options);

// `name` is a kKeyNames name. The key is read from standard input (without echo on a
// terminal), never from an argument, which would stay in the shell's history and show in
// the process list.
int runKeySet(std::string name);
int runKeyDelete(std::string name);

// Prints the token of this installation, creating it on first use, for pasting into the
// browser extension.
int runToken();

}  // namespace cli
