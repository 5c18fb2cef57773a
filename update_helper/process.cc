/*
 * Starts a program with posix_spawn and gathers its standard output and error through one pipe.
 * runProcess() reads until the pipe closes and only then waits for the exit status, since a child
 * with much to say would block on a full pipe if it were waited for first. lastLine() then picks
 * the message worth showing from the kept output.
 */
#include "update_helper/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace update_helper {
namespace {

constexpr std::size_t kKeptOutput = 64u << 10;

// The result borrows the strings' buffers, so `strings` must outlive it unchanged. The null at the
// end marks the end of the list for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& text : strings) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Takes the error as an argument because posix_spawn returns its error code instead of setting
// errno.
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

std::string ProcessResult::lastLine() const {
  std::string_view rest = output;
  while (!rest.empty()) {
    // Walks back line by line: for "a\nError\n \n" it passes over the empty end and the blank
    // line, then returns "Error".
    auto start = rest.find_last_of('\n', rest.size() - 1);
    std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      return std::string(line);
    }
    if (start == std::string_view::npos) break;
    rest = rest.substr(0, start);
  }
  return "";
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& environment) {
  if (argv.empty()) throw std::invalid_argument("runProcess needs a program");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail(errno, "pipe");
  int readEnd = pipeFds[0];
  int writeEnd = pipeFds[1];

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates at 1 and 2 lack the close-on-exec flag, so they stay open in the program while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&files.actions, writeEnd, 1);
  posix_spawn_file_actions_adddup2(&files.actions, writeEnd, 2);

  auto args = pointers(argv);
  std::vector<char*> envp;
  char** env = environ;
  if (environment) {
    envp = pointers(*environment);
    env = envp.data();
  }
  pid_t pid = 0;
  // The parent's write end must be closed right after this, or the read loop would never see the
  // end of the output.
  int spawned = posix_spawn(&pid, argv[0].c_str(), &files.actions, nullptr, args.data(), env);
  ::close(writeEnd);
  if (spawned != 0) {
    ::close(readEnd);
    fail(spawned, "cannot run " + argv[0]);
  }

  ProcessResult result;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
    // Trimming only past 128 KiB spares moving the kept bytes on each read; the cut after the loop
    // brings the rest down to 64 KiB.
    if (result.output.size() > 2 * kKeptOutput) {
      result.output.erase(0, result.output.size() - kKeptOutput);
    }
  }
  ::close(readEnd);
  if (result.output.size() > kKeptOutput) {
    result.output.erase(0, result.output.size() - kKeptOutput);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  // After a signal exitCode stays empty, which does not equal 0, so succeeded() is false.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace update_helper
