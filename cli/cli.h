// The command line, the program users type: `korvi`.
//
// One parser (CLI11) reads the arguments of every command, so that help (-h, --help,
// `korvi help [COMMAND]`), errors and "--" behave the same everywhere; the commands
// themselves are in cli/cli_commands.h. With no argument, or only --automation (a switch
// for tests, left out of the help), the window opens: this program replaces itself (execv,
// so the process id stays, which WebKitWebDriver relies on) with the window program
// `korvi-window`, found beside this program's file or, installed, in ../libexec/korvi/ from
// there. This program links neither GTK nor WebKit, so a command starts in milliseconds;
// only the window program loads them.
//
// Statuses: 0 success, 1 a failure (reported on standard error), 2 a usage error (the
// message and a pointer to the help; nothing is started), 3 `convert --strict` when a model
// step fell back. A window program that is missing or cannot be started is reported with
// status 1.
// Main thread only.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr std::string_view kWindowProgram = "korvi-window";

// Where the window program is looked for, in order, for a command line whose own file is in
// `dir`: `dir`/korvi-window (the build tree), `dir`/../libexec/korvi/korvi-window (installed).
std::vector<std::filesystem::path> windowProgramCandidates(const std::filesystem::path& dir);

// The whole program: argv as main() received it.
int runCommandLine(int argc, char** argv);

}  // namespace cli
