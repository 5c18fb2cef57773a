/*
 * Puts whole files in place through a temporary file in the target's own directory, since rename
 * and link work only within one file system. replaceFile and createFileOnce write and fsync a
 * Temporary, then rename or link it to the target and fsync the directory; placeFile does only the
 * closing steps for a file its caller wrote. A failed system call in these steps surfaces as a
 * FileStepError carrying the step, the path and errno.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "base/random.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(FileStep step, const std::filesystem::path& path) {
  throw FileStepError(step, path, errno);
}

// A bare name such as "notes.txt" has an empty parent path, which open() would refuse; "." stands
// in for it.
std::filesystem::path directoryOf(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Fsyncing a file does not make its directory entry durable, so the rename or link needs this too.
// A failure here is thrown when the new file is already in place.
void syncDirectory(const std::filesystem::path& target) {
  const auto dir = directoryOf(target);
  UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) fail(FileStep::kSyncDirectory, dir);
}

// The file the name leads to: a symbolic link is followed, as a write in place follows it.
std::filesystem::path resolved(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_symlink(target, error)) return target;
  auto real = std::filesystem::weakly_canonical(target, error);
  return error ? target : real;
}

// Opens a new file of a fresh name beside `target`, ".{name}.{6 random characters}", with
// `createMode` (less the umask, which the system applies).
std::pair<std::string, UniqueFd> createBeside(const std::filesystem::path& target,
                                              mode_t createMode) {
  static constexpr std::string_view kCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // For "/d/a.json" the stem is "/d/.a.json.", to which six characters are added.
  const std::string stem =
      (directoryOf(target) / ("." + target.filename().string() + ".")).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 6> random{};
    randomBytes(random);
    std::string path = stem;
    // The remainder picks the character: byte 200 gives 200 % 62 = 14, the letter O.
    for (std::byte b : random)
      path += kCharacters[std::to_integer<unsigned>(b) % kCharacters.size()];
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
    if (fd.get() >= 0) return {std::move(path), std::move(fd)};
    // Only a name already taken is worth another draw; a missing directory or a refused permission
    // would fail the same way each time.
    if (errno != EEXIST) break;
  }
  fail(FileStep::kCreate, target);
}

// A temporary file beside `target`, written whole and fsynced, with `mode` (none: 0666 less
// the umask); removed again unless it was placed.
class Temporary {
 public:
  // With a mode given, the file starts as owner-only, so nobody else can open it before fchmod
  // sets the final bits.
  Temporary(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode)
      : Temporary(createBeside(target, mode ? S_IRUSR | S_IWUSR : 0666)) {
    try {
      // fchmod is not subject to the umask, so the file gets exactly the bits asked for.
      if (mode && ::fchmod(fd_.get(), *mode) != 0) fail(FileStep::kMode, path_);
      try {
        writeAll(fd_.get(), text, path_);
      } catch (const std::system_error& error) {
        throw FileStepError(FileStep::kWrite, path_, error.code().value());
      }
      // Without this, a crash after the rename could leave the target's name on contents that
      // never reached the disk.
      if (::fsync(fd_.get()) != 0) fail(FileStep::kSync, path_);
      if (!fd_.close()) fail(FileStep::kClose, path_);
    } catch (...) {
      ::unlink(path_.c_str());
      throw;
    }
  }
  // After a link, the temporary name is a second name for the target's file, so removing it leaves
  // the target intact.
  ~Temporary() {
    if (!placed_) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  explicit Temporary(std::pair<std::string, UniqueFd> created)
      : path_(std::move(created.first)), fd_(std::move(created.second)) {}

  std::string path_;
  UniqueFd fd_;
  bool placed_ = false;
};

}  // namespace

FileStepError::FileStepError(FileStep step, std::filesystem::path path, int error)
    : std::system_error(error, std::generic_category(), path.string()),
      step_(step),
      path_(std::move(path)) {}

void replaceFile(const std::filesystem::path& target, std::string_view text,
                 ReplaceOptions options) {
  const auto file = options.followLink ? resolved(target) : target;
  std::optional<mode_t> mode = options.mode;
  // lstat does not follow a link, so a link about to be replaced lends no mode. A regular file's
  // st_mode of 0100640 is masked to 0640.
  if (struct stat old{}; !mode && ::lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  }
  Temporary temporary(file, text, mode);
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) fail(FileStep::kPlace, file);
  // Comes before the directory sync: the temporary name is gone after the rename, even if that
  // sync throws.
  temporary.placed();
  syncDirectory(file);
}

bool createFileOnce(const std::filesystem::path& target, std::string_view text, mode_t mode) {
  Temporary temporary(target, text, mode);
  // A link, unlike a rename, never replaces what another process put there meanwhile.
  bool linked = ::link(temporary.path().c_str(), target.c_str()) == 0;
  // EEXIST means that something already holds the name, which is an answer and not a failure.
  if (!linked && errno != EEXIST) fail(FileStep::kPlace, target);
  if (linked) syncDirectory(target);
  return linked;
}

void placeFile(int fd, const std::filesystem::path& temporary,
               const std::filesystem::path& target) {
  if (::fsync(fd) != 0) fail(FileStep::kSync, temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) fail(FileStep::kPlace, target);
  syncDirectory(target);
}

}  // namespace base
