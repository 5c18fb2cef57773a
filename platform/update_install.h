// Applying a downloaded update package: replacing the running AppImage, or handing a
// system package to the root helper through pkexec. Both verify the package's minisign
// signature first and install nothing that does not verify.
//
// Blocking (file I/O, the password prompt, the package manager): the update service runs
// them on the worker pool. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "update_helper/minisign.h"

namespace platform {

inline constexpr std::string_view kAuthenticationFailed = "Authentication failed or was cancelled";

// A new, empty, owner-only file that a download is written to. The descriptor is shared
// with the transfer writing it.
struct DownloadFile {
  std::filesystem::path path;
  std::shared_ptr<base::UniqueFd> fd;
};

// A download file beside `appImage`, so that the rename that installs it stays on one file
// system. Throws std::runtime_error "The update cannot be written beside {appImage}:
// {reason}" when its directory is not writable.
DownloadFile createFileBesideAppImage(const std::filesystem::path& appImage);

// A download file in `dir`, which is created (owner-only) when missing.
DownloadFile createDownloadFile(const std::filesystem::path& dir);

// The file an AppImage update replaces: the running file, with any links resolved.
std::filesystem::path appImageTarget(const std::filesystem::path& appImage);

// Gives `staged` (made by createFileBesideAppImage) the mode of `appImage`, flushes it,
// verifies that very file, renames it over the AppImage and flushes the directory.
void replaceAppImage(const std::filesystem::path& staged, const std::filesystem::path& appImage,
                     const update_helper::PublicKey& key, std::string_view signature);

struct HelperCall {
  std::filesystem::path pkexec;  // /usr/bin/pkexec
  std::filesystem::path helper;  // the root helper's fixed path
};

// Verifies `package`, then runs `pkexec helper install {package} {signature}`; the helper
// checks its own copy again. A dismissed (126) or refused (127) password prompt throws
// kAuthenticationFailed; a helper that fails throws its own message. The helper must be a
// regular file owned by root and writable by root alone, or nothing is run.
void installWithHelper(const HelperCall& call, const std::filesystem::path& package,
                       const update_helper::PublicKey& key, const std::string& signature);

}  // namespace platform
