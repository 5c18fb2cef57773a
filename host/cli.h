// The command line: `korvi` with no subcommand opens the window; a first argument naming
// a row of the subcommand table runs that row instead. Each row is one subcommand:
// its name, a one-line summary for --help and its entry point, which receives the
// arguments after the name and returns the process status.
//
// Unknown options and subcommands print a message naming them and return status 2.
// Main thread only.
#pragma once

#include <span>
#include <string_view>

namespace host {

struct Subcommand {
  std::string_view name;     // "--version", "convert", ...
  std::string_view summary;  // shown by --help
  int (*run)(std::span<char*> args);
};

// The whole program: argv as main() received it.
int runCommandLine(int argc, char** argv);

}  // namespace host
