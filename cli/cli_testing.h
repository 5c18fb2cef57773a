// Test support for the command line: runs a program (the real `korvi` of this build, or a
// copy of it) in a process of its own, with a given standard input and environment, and
// collects its status and both output streams.
//
// Any thread; each call waits for the program to end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// The `korvi` program of this build (bin/korvi in the build directory).
std::filesystem::path korviBinary();

// The calling process's environment with `overrides` ("NAME=value") replacing the entries
// of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

// Runs `args` (args[0] is the program's path) with `input` on standard input and `env` as
// the whole environment; the three streams pass through files in `scratch`.
ProcessResult runProgram(const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env, const std::filesystem::path& scratch);

}  // namespace cli
