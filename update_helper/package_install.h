// The root helper's work: installing a signed Korvi package that the user's program has
// downloaded, with the system's package manager (dpkg).
//
// The user's file is never trusted. It is opened without following a symbolic link
// anywhere on its path, must be a regular file owned by the user who asked, and is copied
// into a fresh directory under the helper's own staging directory (root's, writable by
// root alone). Only that copy is used: its signature is checked against the key compiled
// into the helper, then its package name, then the package manager installs it. The copy
// and its directory are removed whatever happens, and so is the staging directory when
// nothing else is in it.
//
// Runs as root in a process of its own (korvi-update-helper, started through pkexec); one
// call per process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update_helper/minisign.h"

namespace update_helper {

struct HelperConfig {
  PublicKey key;
  std::string packageName;           // the Package field every update must carry
  std::filesystem::path stagingDir;  // created (0700) when missing
  std::string dpkg = "/usr/bin/dpkg";
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::vector<std::string> dpkgOptions;  // given to dpkg before -i
  uid_t caller = 0;                      // the user who asked: the package file must be theirs
};

// A refusal or a failure, with the text for the user.
class HelperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the package at `packagePath` (absolute) if `base64Signature` is its signature
// by config.key. Throws HelperError, SignatureError or std::system_error.
void installPackage(const HelperConfig& config, const std::string& packagePath,
                    std::string_view base64Signature);

}  // namespace update_helper
