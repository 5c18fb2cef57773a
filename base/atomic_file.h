// Files replaced whole: the new contents go to a temporary file in the same directory, which
// is written, fsynced and then renamed over the old file (or linked into place where an
// existing file must win), and the directory is fsynced. A reader, a second copy of the
// program or a crash at any moment sees the old file or the new one, never a mix, and a
// failed attempt leaves no temporary file behind.
//
// Failures are FileStepError, which names the step that failed and the path it acted on,
// so that each caller words its own message. Blocking file-system calls: any thread, never
// the interface thread for a file of any size (callers run them on a worker).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace base {

enum class FileStep {
  kCreate,         // making the temporary file (path: the target)
  kMode,           // giving it its mode (path: the temporary file)
  kWrite,          // writing it (path: the temporary file)
  kSync,           // fsyncing it (path: the temporary file)
  kClose,          // closing it, where a late write error shows (path: the temporary file)
  kPlace,          // renaming or linking it into place (path: the target)
  kSyncDirectory,  // opening and fsyncing the directory (path: the directory)
};

class FileStepError : public std::system_error {
 public:
  FileStepError(FileStep step, std::filesystem::path path, int error);
  FileStep step() const { return step_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileStep step_;
  std::filesystem::path path_;
};

struct ReplaceOptions {
  // The new file's mode: given, or else the replaced file's own (as a write in place keeps
  // it) and, for a new file, 0666 less the umask (as creating it would make it).
  std::optional<mode_t> mode;
  // A target that is a symbolic link: replaced itself, or with followLink the file it points
  // to, which is what a write in place does (the link stays).
  bool followLink = false;
};

// Replaces `target` (which need not exist) by a file holding `text`. The directory must
// exist.
void replaceFile(const std::filesystem::path& target, std::string_view text,
                 ReplaceOptions options = {});

// Puts a file holding `text` with `mode` at `target` unless something is there already (a
// symbolic link included), in which case that stays and the answer is false. Two processes racing
// to create it agree on one file.
bool createFileOnce(const std::filesystem::path& target, std::string_view text, mode_t mode);

// The last steps for a file written beside `target` by other means (a download): fsyncs
// `fd`, renames `temporary` over `target` and fsyncs the directory. `temporary` stays where
// it is when a step fails; removing it is the caller's.
void placeFile(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target);

}  // namespace base
