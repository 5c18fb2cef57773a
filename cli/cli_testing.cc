/*
 * Starts child programs, gathers what they write and turns the way they ended into one number. The
 * file-backed run and the pipe-backed class go through the same spawn and reap helpers, while the
 * terminal run forks for itself to give its child a pseudo-terminal. The class moves from running
 * to reaped exactly once: its process id drops to 0 at that point, and this decides whether its
 * destructor still has to kill anything.
 */
#include "cli/cli_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace cli {
namespace {

// A file that cannot be opened reads as an empty string, because the iterator of a failed stream
// is at its end from the start.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// posix_spawn of args[0] with `actions`; 0 when it could not start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t& actions) {
  // The exec interface wants mutable char pointers, so the strings are copied. The pointer arrays
  // point into these copies, which must neither change nor go away before posix_spawn returns.
  std::vector<std::string> argStorage = args, envStorage = env;
  std::vector<char*> argv, envp;
  for (auto& arg : argStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : envStorage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return 0;
  return pid;
}

// The status of a process that has ended, reaped: its exit status, or 128 + its signal.
int reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A process ended by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::filesystem::path korviBinary() {
  return KORVI_BINARY_PATH;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env = overrides;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view item = *entry;
    // The name keeps its '=', so an override of "HOME=" replaces HOME but leaves HOMEPAGE alone.
    const std::string_view name = item.substr(0, item.find('=') + 1);
    if (std::none_of(overrides.begin(), overrides.end(),
                     [&](const std::string& e) { return e.starts_with(name); })) {
      env.emplace_back(item);
    }
  }
  return env;
}

ProcessResult runProgram(const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env,
                         const std::filesystem::path& scratch) {
  const auto in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  // The temporary stream is flushed and closed at the end of this statement, so the child finds
  // the whole input when it opens the file.
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With files instead of pipes the child can write any amount to both streams while this process
  // simply waits; nobody has to drain them meanwhile.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProcessResult result;
  // When the program could not start, the status keeps its initial -1.
  if (pid_t pid = spawn(args, env, actions)) result.status = reap(pid);
  posix_spawn_file_actions_destroy(&actions);
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  int ends[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the duplicate made on descriptor 1
  // below does not inherit the flag. A stray write end in another child would keep output() from
  // seeing the end.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for " + args.at(0));
  output_ = ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  pid_ = spawn(args, env, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or reads would never report the end of the output.
  close(ends[1]);
  if (pid_ == 0) {
    // A constructor that throws gets no destructor call, so the read end is closed here.
    close(output_);
    throw std::runtime_error("cannot start " + args.at(0));
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ != 0) kill();
  close(output_);
}

void RunningProgram::awaitOutput(std::chrono::milliseconds timeout) {
  pollfd ready{output_, POLLIN, 0};
  char byte = 0;
  // poll also returns 1 when the program closes its output without writing; the read then gives 0
  // bytes and this throws too. The byte read is consumed, so output() starts after it.
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1 || read(output_, &byte, 1) != 1) {
    throw std::runtime_error("the program wrote nothing");
  }
}

bool RunningProgram::kill() {
  // Never kill(0, ...): that would be this process's whole group.
  if (pid_ <= 0) throw std::logic_error("the program has ended already");
  ::kill(pid_, SIGKILL);
  // An ended but unreaped process ignores the signal and keeps its own status, which is how true
  // can come back from here.
  return wait();
}

bool RunningProgram::wait() {
  if (pid_ <= 0) throw std::logic_error("the program has ended already");
  // The id is cleared as it is handed over, so a second wait() or kill() throws, and the
  // destructor cannot signal an id the system has since given to another process.
  return reap(std::exchange(pid_, 0)) == 0;
}

std::string RunningProgram::output() {
  std::string out;
  char buffer[256];
  // Reads until each write end is closed, so it blocks while the program runs. wait() does not
  // drain the pipe: a program that writes more than the pipe holds needs this call first.
  for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

ProcessResult runInTerminal(const std::vector<std::string>& args, const std::string& after,
                            const std::string& typed, const std::vector<std::string>& env) {
  // Everything that allocates happens before the fork, leaving the child only execve and _exit to
  // call.
  std::vector<std::string> argStorage = args, envStorage = env;
  std::vector<char*> argv, envp;
  for (auto& arg : argStorage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : envStorage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ProcessResult result;
  if (pid < 0) return result;
  bool sent = false;
  for (;;) {
    // The search covers all output so far, so a prompt split over two reads is still found; an
    // empty `after` matches before the first read.
    if (!sent && result.out.find(after) != std::string::npos) {
      sent = ::write(terminal, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
    pollfd ready{terminal, POLLIN, 0};
    // A minute without a word: give up. The secret service can be slow to answer on a busy
    // machine, and closing the terminal early would hang the program up.
    if (::poll(&ready, 1, 60000) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace cli
