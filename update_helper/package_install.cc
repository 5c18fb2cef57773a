/*
 * Installs a signed package by way of a private copy. installPackage() parses the signature, opens
 * and checks the user's file, copies it into a StagedCopy, and from then on works on the copy
 * alone: signature first, then package name, then dpkg. The order matters, since the package tools
 * must not read bytes whose signature has not been checked. Fd and StagedCopy release descriptors
 * and files in their destructors, so a HelperError thrown at a later step still cleans up.
 */
#include "update_helper/package_install.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "update_helper/process.h"

namespace update_helper {
namespace {

// The package tools run with a known environment, never the caller's.
const std::vector<std::string> kToolEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                                                   "DEBIAN_FRONTEND=noninteractive"};

std::string reason(int error) {
  return std::strerror(error);
}

// Sole owner of a descriptor. A moved-from object holds -1, which the destructor skips, so the
// descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading with no symbolic link followed on the way, itself included.
int openWithoutLinks(const std::string& path) {
  // Zeroed because openat2 rejects a nonzero mode when no file is being created.
  open_how how{};
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; openPackage() refuses
  // such a file afterwards and clears the flag for a regular one.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) {
    // Kernels before 5.6: the last component at least.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  return static_cast<int>(fd);
}

Fd openPackage(const HelperConfig& config, const std::string& path) {
  // The empty test comes first because front() on an empty string is undefined.
  if (path.empty() || path.front() != '/') {
    throw HelperError("the package path must be absolute: " + path);
  }
  int fd = openWithoutLinks(path);
  if (fd < 0) {
    if (errno == ELOOP) {
      throw HelperError("refusing " + path + ": it is, or lies under, a symbolic link");
    }
    throw HelperError("cannot open " + path + ": " + reason(errno));
  }
  // Owned from here on, so each refusal below closes it.
  Fd file(fd);
  struct stat info {};
  // Asks about the open descriptor, not the path, so type and owner are those of the very file
  // that is read later, even if the path is renamed or replaced meanwhile.
  if (::fstat(file.get(), &info) != 0)
    throw HelperError("cannot read " + path + ": " + reason(errno));
  if (!S_ISREG(info.st_mode)) throw HelperError("refusing " + path + ": not a regular file");
  if (info.st_uid != config.caller) {
    throw HelperError("refusing " + path + ": it does not belong to the user who asked");
  }
  // Reads block as usual from here on.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

// A fresh directory of the helper's own under the staging directory, and the copy in it;
// both removed on destruction, and the staging directory too when it is left empty.
class StagedCopy {
 public:
  explicit StagedCopy(const std::filesystem::path& stagingDir) : stagingDir_(stagingDir) {
    // mkdtemp fails with ENOENT when the staging directory vanishes after the check, so both steps
    // are repeated, for at most four attempts (0 to 3). Other errors end the loop at once.
    for (int attempt = 0;; ++attempt) {
      ensureStagingDir();
      // mkdtemp writes the chosen name over the X's, so it needs a modifiable string, which then
      // holds the directory's path.
      std::string pattern = (stagingDir_ / "install-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) {
        dir_ = pattern;
        break;
      }
      // Another helper may have just removed the empty staging directory.
      if (errno != ENOENT || attempt == 3) {
        throw HelperError("cannot stage the package in " + stagingDir_.string() + ": " +
                          reason(errno));
      }
    }
    path_ = dir_ / "package.deb";
    // Opened for reading as well as writing, because copyAll() fills the copy and verifyFile()
    // checks it through the same descriptor.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // The destructor does not run when a constructor throws, so the cleanup is called by hand;
      // errno is saved first because unlink and rmdir may overwrite it.
      int error = errno;
      remove();
      throw HelperError("cannot stage the package in " + dir_.string() + ": " + reason(error));
    }
    fd_.emplace(fd);
  }
  ~StagedCopy() {
    fd_.reset();
    remove();
  }
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  int fd() const { return fd_->get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  void ensureStagingDir() {
    if (::mkdir(stagingDir_.c_str(), 0700) != 0 && errno != EEXIST) {
      throw HelperError("cannot create " + stagingDir_.string() + ": " + reason(errno));
    }
    // An existing directory is accepted by mkdir's EEXIST above, so it is examined here.
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a plain file in its place.
    Fd dir(::open(stagingDir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The owner must be the effective user, and neither group nor others may write: mode 0755
    // passes, while 0775 is refused for its group bit.
    if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      throw HelperError("refusing the staging directory " + stagingDir_.string() +
                        ": it is not root's alone");
    }
  }

  // Works from the inside out, since rmdir removes only empty directories. Errors are ignored
  // because the destructor calls this too.
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    ::rmdir(stagingDir_.c_str());  // fails harmlessly while something else is in it
  }

  std::filesystem::path stagingDir_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  // Empty until the constructor has opened the copy; the destructor resets it so that the file is
  // closed before it is unlinked.
  std::optional<Fd> fd_;
};

void copyAll(int from, int to, const std::string& source) {
  std::vector<char> buffer(1u << 20);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw HelperError("cannot read " + source + ": " + reason(errno));
    }
    if (got == 0) break;
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(got);
    // write may take less than it was given: of 1048576 bytes it might accept 1000000, and the
    // loop then offers the remaining 48576.
    while (left > 0) {
      ssize_t put = ::write(to, data, left);
      if (put < 0) {
        if (errno == EINTR) continue;
        throw HelperError("cannot copy the package: " + reason(errno));
      }
      data += put;
      left -= static_cast<std::size_t>(put);
    }
  }
  // Write errors the kernel has put off show up here, before the copy is verified and installed.
  if (::fsync(to) != 0) throw HelperError("cannot copy the package: " + reason(errno));
}

// Turns a failure to start the tool into a HelperError. A tool that runs and fails does not throw;
// callers must look at succeeded().
ProcessResult runTool(const std::vector<std::string>& argv) {
  try {
    return runProcess(argv, kToolEnvironment);
  } catch (const std::system_error& error) {
    throw HelperError(error.what());
  }
}

}  // namespace

void installPackage(const HelperConfig& config, const std::string& packagePath,
                    std::string_view base64Signature) {
  // Checked before anything is read, so a malformed call touches nothing.
  Signature signature = parseSignature(base64Signature);
  // Comes before the StagedCopy, so a refused file leaves the staging directory untouched.
  Fd source = openPackage(config, packagePath);
  StagedCopy copy(config.stagingDir);
  copyAll(source.get(), copy.fd(), packagePath);

  verifyFile(copy.fd(), config.key, signature);

  // Asked for a single field, dpkg-deb prints just its value, which lastLine() returns without the
  // newline.
  ProcessResult name = runTool({config.dpkgDeb, "--field", copy.path().string(), "Package"});
  if (!name.succeeded()) {
    throw HelperError("the update is not a Debian package: " + name.lastLine());
  }
  // A valid signature shows only who signed the file; this stops a different package signed with
  // the same key.
  if (name.lastLine() != config.packageName) {
    throw HelperError("the update is the package \"" + name.lastLine() + "\", not \"" +
                      config.packageName + "\"");
  }

  // With the option "--root=/r" the command becomes: dpkg --root=/r -i, then the path of the copy.
  std::vector<std::string> install{config.dpkg};
  install.insert(install.end(), config.dpkgOptions.begin(), config.dpkgOptions.end());
  install.push_back("-i");
  install.push_back(copy.path().string());
  ProcessResult installed = runTool(install);
  if (!installed.succeeded()) {
    throw HelperError("dpkg could not install the update: " + installed.lastLine());
  }
}

}  // namespace update_helper
