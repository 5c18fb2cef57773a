// The command line, the program users type: `korvi`.
//
// A first argument naming a row of the subcommand table runs that row: its name, a one-line
// summary for --help and its entry point, which receives the arguments after the name and
// returns the process status. With no argument, or only --automation, the window opens: this
// program replaces itself (execv, so the process id stays, which WebKitWebDriver relies on)
// with the window program `korvi-window`, found beside this program's file or, installed,
// in ../libexec/korvi/ from there. This program links neither GTK nor WebKit, so a
// subcommand starts in milliseconds; only the window program loads them.
//
// Unknown options and subcommands print a message naming them and return status 2; a
// window program that is missing or cannot be started is reported with status 1.
// Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cli {

struct Subcommand {
  std::string_view name;     // "--version", "convert", ...
  std::string_view summary;  // shown by --help
  int (*run)(std::span<char*> args);
};

inline constexpr std::string_view kWindowProgram = "korvi-window";

// Where the window program is looked for, in order, for a command line whose own file is in
// `dir`: `dir`/korvi-window (the build tree), `dir`/../libexec/korvi/korvi-window (installed).
std::vector<std::filesystem::path> windowProgramCandidates(const std::filesystem::path& dir);

// The whole program: argv as main() received it.
int runCommandLine(int argc, char** argv);

}  // namespace cli
