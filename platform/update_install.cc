/*
 * Puts a downloaded update in place, by one of two routes. For an AppImage, a temporary file is
 * made beside it, filled elsewhere, then given the old mode, verified and renamed over it. For a
 * system package, the file is made in a given directory, verified, and passed to a root helper
 * whose exit status and last line of output become the error text. Failures on both routes leave
 * as exceptions, and each check comes before the step it guards.
 */
#include "platform/update_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "update_helper/process.h"

namespace platform {
namespace {

constexpr std::string_view kHelperPrefix = "korvi-update-helper: ";

std::string reason(int error) {
  return std::strerror(error);
}

// The last `suffixLength` characters stay as they are and the six X before them are replaced in
// the string itself, so `pattern` holds the real path afterwards. On failure `fd` is left null,
// which the callers test.
DownloadFile createFromPattern(std::string pattern, int suffixLength) {
  int fd = ::mkostemps(pattern.data(), suffixLength, O_CLOEXEC);
  if (fd < 0) return {};
  return DownloadFile{pattern, std::make_shared<base::UniqueFd>(fd)};
}

// `what` is a prefix such as "opening " and the path is added to it. O_CLOEXEC keeps the
// descriptor from being inherited by programs started later.
base::UniqueFd openOrThrow(const std::filesystem::path& path, int flags, const char* what) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what + path.string());
  return base::UniqueFd(fd);
}

}  // namespace

std::filesystem::path appImageTarget(const std::filesystem::path& appImage) {
  std::error_code error;
  auto real = std::filesystem::canonical(appImage, error);
  // When the path cannot be resolved it is returned as given, and the error shows up at the
  // caller's next use of it.
  return error ? appImage : real;
}

DownloadFile createFileBesideAppImage(const std::filesystem::path& appImage) {
  auto target = appImageTarget(appImage);
  // For "app.AppImage" this gives ".app.AppImage.update-" and six random characters, a hidden name
  // in the directory of the resolved file, not of a link to it.
  DownloadFile file = createFromPattern(
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string(), 0);
  if (!file.fd) {
    throw std::runtime_error("The update cannot be written beside " + target.string() + ": " +
                             reason(errno));
  }
  return file;
}

DownloadFile createDownloadFile(const std::filesystem::path& dir) {
  if (dir.empty()) {
    throw std::runtime_error("The update has nowhere to go: no cache directory was found");
  }
  std::error_code error;
  // True only when the directory was created just now, so the mode of an existing one is left
  // alone. Errors are not reported here: if the directory is unusable, creating the file below
  // fails and says why.
  if (std::filesystem::create_directories(dir, error)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  // The 4 is the length of ".deb", which has to stay at the end of the name.
  DownloadFile file = createFromPattern((dir / "korvi-update-XXXXXX.deb").string(), 4);
  if (!file.fd) {
    throw std::runtime_error("The update cannot be written to " + dir.string() + ": " +
                             reason(errno));
  }
  return file;
}

void replaceAppImage(const std::filesystem::path& staged, const std::filesystem::path& appImage,
                     const update_helper::PublicKey& key, std::string_view signature) {
  auto target = appImageTarget(appImage);
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading " + target.string());
  }
  // O_NOFOLLOW makes the open fail if the staged path has become a symbolic link.
  base::UniqueFd file = openOrThrow(staged, O_RDWR | O_NOFOLLOW, "opening ");
  // The temporary file was created with mode 0600, so without this the new AppImage could not be
  // executed. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(file.get(), old.st_mode & 07777) != 0) {
    throw std::system_error(errno, std::generic_category(), "writing " + staged.string());
  }
  // What is renamed into place is exactly what was verified: this file, through this
  // descriptor.
  update_helper::verifyFile(file.get(), key, signature);
  try {
    base::placeFile(file.get(), staged, target);
  } catch (const base::FileStepError& error) {
    // Turns the step that failed into the first word of the message; the path comes from the
    // error, since it may be the file or another path involved.
    const char* what = error.step() == base::FileStep::kSync    ? "writing "
                       : error.step() == base::FileStep::kPlace ? "replacing "
                                                                : "flushing ";
    throw std::system_error(error.code(), what + error.path().string());
  }
}

void installWithHelper(const HelperCall& call, const std::filesystem::path& package,
                       const update_helper::PublicKey& key, const std::string& signature) {
  struct stat helper {};
  // lstat does not follow links, so a symbolic link at the helper's path is seen as a link and
  // fails the regular-file test below.
  if (::lstat(call.helper.c_str(), &helper) != 0) {
    throw std::runtime_error("The update helper is not installed at " + call.helper.string());
  }
  if (!S_ISREG(helper.st_mode) || helper.st_uid != 0 ||
      (helper.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("The update helper " + call.helper.string() +
                             " is not root's alone; it is not run");
  }
  {
    // A package that does not verify never asks for the password.
    base::UniqueFd file = openOrThrow(package, O_RDONLY | O_NOFOLLOW, "opening ");
    update_helper::verifyFile(file.get(), key, signature);
  }
  // The helper follows no link on the path it is given.
  auto real = std::filesystem::canonical(package);
  update_helper::ProcessResult result = update_helper::runProcess(
      {call.pkexec.string(), call.helper.string(), "install", real.string(), signature},
      std::nullopt);
  if (result.succeeded()) return;
  // `exitCode` is empty when the helper was killed, and an empty optional equals neither number,
  // so that case goes on to the messages below.
  if (result.exitCode == 126 || result.exitCode == 127) {
    throw std::runtime_error(std::string(kAuthenticationFailed));
  }
  std::string message = result.lastLine();
  // Drops the helper's own name from its last line: "korvi-update-helper: no space" is shown as
  // "no space".
  if (message.substr(0, kHelperPrefix.size()) == kHelperPrefix) {
    message.erase(0, kHelperPrefix.size());
  }
  if (message.empty()) {
    message = result.exitCode
                  ? "The update helper failed with status " + std::to_string(*result.exitCode)
                  : std::string("The update helper was killed");
  }
  throw std::runtime_error(message);
}

}  // namespace platform
