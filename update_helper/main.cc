// korvi-update-helper: installs a signed Korvi update as root. The update service starts
// it through pkexec, whose polkit action asks for the administrator's password:
//
//   korvi-update-helper install PACKAGE SIGNATURE
//
// PACKAGE is the absolute path of the downloaded package, SIGNATURE the Base64 text of its
// minisign signature file. Status 0: installed; 1: refused or failed, with the reason on
// standard error after "korvi-update-helper: "; 2: a malformed call. The key that verifies
// packages, the package name and the staging directory are compiled in; nothing is read
// from the environment but pkexec's PKEXEC_UID, the user who asked.
//
// The test build (KORVI_UPDATE_HELPER_TESTING) carries a test key and takes
// "--root DIR" first, which puts the staging directory and dpkg's installation and
// administrative directories under DIR, so tests never change the machine itself.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "update_helper/package_install.h"

#ifndef KORVI_UPDATE_HELPER_KEY
#error "KORVI_UPDATE_HELPER_KEY must name the Base64 of the update public-key file"
#endif
#ifndef KORVI_PACKAGE_NAME
#define KORVI_PACKAGE_NAME "korvi"
#endif

namespace {

constexpr std::string_view kStagingDir = "/var/cache/korvi-update";

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "korvi-update-helper: %s\n", message.c_str());
  return status;
}

int usage() {
  return fail("usage: korvi-update-helper install PACKAGE SIGNATURE", 2);
}

// pkexec names the user who asked; run any other way, the helper is that user's own.
uid_t callerUid() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) return ::getuid();
  uid_t uid = 0;
  std::string_view value(text);
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
  if (error != std::errc() || end != value.data() + value.size()) {
    throw update_helper::HelperError("PKEXEC_UID is not a user id");
  }
  return uid;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ::umask(022);
  try {
    update_helper::HelperConfig config;
    config.stagingDir = std::string(kStagingDir);
#ifdef KORVI_UPDATE_HELPER_TESTING
    if (args.size() < 2 || args[0] != "--root") return usage();
    std::string root = args[1];
    args.erase(args.begin(), args.begin() + 2);
    config.stagingDir = root + std::string(kStagingDir);
    config.dpkgOptions = {"--instdir=" + root, "--admindir=" + root + "/var/lib/dpkg"};
#endif
    if (args.size() != 3 || args[0] != "install") return usage();
    if (::geteuid() != 0) return fail("must run as root, through pkexec", 1);

    std::string_view key = KORVI_UPDATE_HELPER_KEY;
    if (key.empty()) return fail("this build has no key to verify updates with", 1);
    config.key = update_helper::parsePublicKey(key);
    config.packageName = KORVI_PACKAGE_NAME;
    config.caller = callerUid();
    update_helper::installPackage(config, args[1], args[2]);
    return 0;
  } catch (const std::exception& error) {
    return fail(error.what(), 1);
  }
}
