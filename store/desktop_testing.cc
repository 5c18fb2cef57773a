/*
 * Answers file dialogs from a queue the test fills, and reads and writes real files on worker
 * threads. Both kinds of dialog draw on one queue, so answers must be scripted in the order the
 * dialogs will appear.
 */
#include "store/desktop_testing.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/runtime.h"

namespace store::testing {

std::optional<std::string> ScriptedDialogs::next() {
  // An empty queue is an error in the test, unlike a queued nullopt, which is a cancelled dialog.
  if (answers_.empty()) throw std::runtime_error("no scripted dialog answer left");
  std::optional<std::string> path = std::move(answers_.front());
  answers_.pop_front();
  return path;
}

base::Task<std::optional<std::string>> ScriptedDialogs::open(base::OpenDialogOptions options) {
  // Recorded before the answer is taken, so a call that fails for want of one still shows here.
  opened.push_back(std::move(options));
  co_return next();
}

base::Task<std::optional<std::string>> ScriptedDialogs::save(base::SaveDialogOptions options) {
  saved.push_back(std::move(options));
  co_return next();
}

base::Task<std::string> DiskFiles::readTextFile(std::string path) {
  // Named jobs: GCC 12 destroys a lambda temporary inside co_await twice.
  auto job = [path] {
    // Binary mode keeps line endings as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  co_return co_await base::onWorker(std::move(job));
}

base::Task<void> DiskFiles::writeTextFile(std::string path, std::string contents) {
  auto job = [path, contents = std::move(contents)] {
    try {
      base::replaceFile(path, contents, {.followLink = true});
    } catch (const base::FileStepError& error) {
      // Gives write errors the same form as read errors: the path, then the reason.
      throw std::runtime_error(path + ": " + error.code().message());
    }
  };
  co_await base::onWorker(std::move(job));
}

}  // namespace store::testing
