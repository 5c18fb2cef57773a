// Test support for the command line: runs a program (the real `korvi` of this build, or a
// copy of it) in a process of its own, with a given standard input and environment, and
// collects its status and both output streams.
//
// Any thread; each call waits for the program to end.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// A program started in a process of its own that the caller may kill at any moment: its
// standard input is empty, its standard output a pipe the caller reads, its standard error
// the caller's. Destroying it kills and reaps a process still running. One thread only.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits for one byte of its output; throws when none comes within `timeout`.
  void awaitOutput(std::chrono::milliseconds timeout);
  // SIGKILL, then reaps it; a process that has ended already stays as it ended. True when it
  // had ended by itself with status 0.
  bool kill();
  // Waits for its end; true for status 0.
  bool wait();
  // Its output from here to its end.
  std::string output();

 private:
  pid_t pid_ = 0;
  int output_ = -1;
};
// Runs `args` with a new pseudo-terminal as its standard input, output and error, as from a
// user's terminal: `typed` is typed once the terminal shows `after` (at once when empty).
// `out` is all the terminal showed, echo included, with its "\r\n" line ends; `err` stays
// empty.
ProcessResult runInTerminal(const std::vector<std::string>& args, const std::string& after,
                            const std::string& typed, const std::vector<std::string>& env);

}  // namespace cli
