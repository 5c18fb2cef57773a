#include "platform/extract_token.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/app_info.h"
#include "base/atomic_file.h"
#include "base/random.h"
#include "base/unique_fd.h"

namespace platform {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// A stored token longer than this is not a token; reading stops here.
constexpr std::size_t kReadLimit = 4096;

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

enum class Placing { kLinkIfAbsent, kRenameOver };

// Writes `token` to a temporary file beside `path` and puts it in place (base/atomic_file.h),
// so that readers never see a half-written file: linked when `path` does not exist yet
// (returns false when another process created it first), or renamed over whatever is
// there, a symbolic link included.
bool placeTokenFile(const std::filesystem::path& path, const std::string& token, Placing placing) {
  const mode_t ownerOnly = S_IRUSR | S_IWUSR;
  try {
    if (placing == Placing::kLinkIfAbsent) {
      return base::createFileOnce(path, token + "\n", ownerOnly);
    }
    base::replaceFile(path, token + "\n", {.mode = ownerOnly});
    return true;
  } catch (const base::FileStepError& error) {
    const int reason = error.code().value();
    switch (error.step()) {
      case base::FileStep::kSyncDirectory:
        return true;  // in place; only whether a crash could bring the old one back is open
      case base::FileStep::kCreate:
        fail("cannot create", path, reason);
      case base::FileStep::kPlace:
        fail(placing == Placing::kRenameOver ? "cannot replace" : "cannot create", path, reason);
      case base::FileStep::kMode:
      case base::FileStep::kWrite:
      case base::FileStep::kSync:
      case base::FileStep::kClose:
        break;
    }
    fail("cannot write", error.path(), reason);
  }
}

// The file itself, never what a symbolic link in its place points to: the mode is tightened
// on what was opened, and another process must not get us to change the mode of its
// choosing (nor to block on a pipe: hence no waiting in open, and regular files only).
std::string readTokenFile(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ELOOP) {
      throw std::runtime_error(path.string() +
                               " is a symbolic link; the token must be kept in the file itself");
    }
    fail("cannot read", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(path.string() + " is not a regular file");
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  std::string text;
  std::array<char, 512> chunk{};
  while (text.size() <= kReadLimit) {
    auto got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  if (!isExtractTokenForm(text)) {
    throw std::runtime_error(
        "the extract token in " + path.string() +
        " must be 33 lower-case letters and digits with exactly one underscore");
  }
  return text;
}

}  // namespace

bool isExtractTokenForm(std::string_view token) {
  if (token.size() != kExtractTokenLength) return false;
  std::size_t underscores = 0;
  for (char c : token) {
    if (c == '_') {
      ++underscores;
    } else if (kAlphabet.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return underscores == 1;
}

std::string generateExtractToken() {
  constexpr std::size_t kHalf = (kExtractTokenLength - 1) / 2;
  // Bytes at or above this bound are drawn again, so every character is equally likely.
  constexpr unsigned kBound = 256 - 256 % kAlphabet.size();
  std::string token;
  token.reserve(kExtractTokenLength);
  std::array<std::byte, 64> pool{};
  std::size_t next = pool.size();
  while (token.size() < kExtractTokenLength - 1) {
    if (next == pool.size()) {
      base::randomBytes(pool);
      next = 0;
    }
    auto value = std::to_integer<unsigned>(pool[next++]);
    if (value >= kBound) continue;
    token.push_back(kAlphabet[value % kAlphabet.size()]);
  }
  token.insert(kHalf, 1, '_');
  return token;
}

std::string loadOrCreateExtractToken(const std::filesystem::path& dir) {
  auto path = dir / std::string(kExtractTokenFile);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) fail("cannot read", path, errno);
    placeTokenFile(path, generateExtractToken(), Placing::kLinkIfAbsent);
  }
  return readTokenFile(path);
}

std::string replaceExtractToken(const std::filesystem::path& dir) {
  std::string token = generateExtractToken();
  placeTokenFile(dir / std::string(kExtractTokenFile), token, Placing::kRenameOver);
  return token;
}

bool extractTokenMatches(std::string_view presented, std::string_view expected) {
  // The length of the token is no secret (it has one fixed form); its bytes are.
  if (expected.empty() || presented.size() != expected.size()) return false;
  static const bool sodiumReady = sodium_init() >= 0;
  (void)sodiumReady;
  return sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace platform
