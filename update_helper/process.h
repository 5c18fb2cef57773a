// Running another program and waiting for it: the update service starts pkexec, the root
// helper starts the package tools, tests start the command-line tools they need.
//
// Blocking; safe on any thread (descriptors are close-on-exec, so a program started on one
// thread never inherits another's pipes).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace update_helper {

struct ProcessResult {
  std::optional<int> exitCode;  // none when a signal ended it
  std::string output;           // standard output and error together, at most the last 64 KiB

  bool succeeded() const { return exitCode == 0; }
  // The last line of output that is not blank, or "" when there is none.
  std::string lastLine() const;
};

// Runs `argv` (argv[0] is a path; no search) with standard input from /dev/null and
// `environment` as its whole environment, or this process's when none is given. Throws
// std::system_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& environment);

}  // namespace update_helper
