/*
 * Decodes minisign keys and signatures and checks an open file against them. Both parsers use
 * fileLines() to undo the outer Base64 and split the text into lines, then decodeBase64() on the
 * inner lines, whose bytes are cut into fixed-size fields. verifyFile() compares key ids, checks
 * the signed comment and reads the file last. A bad signature ends as SignatureError, a bad key as
 * std::invalid_argument and a failed read as std::system_error. The entry points that do the work
 * call ensureSodium() before they use libsodium.
 */
#include "update_helper/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace update_helper {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Far above any real key or signature file; keeps a hostile manifest from costing memory.
constexpr std::size_t kMaxFileText = 4096;

void ensureSodium() {
  // The static runs sodium_init() once, even with several threads arriving together. It returns 1
  // when the library was already initialised, so only a negative result is an error, and that
  // result is kept: later calls throw as well.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Standard Base64 with padding, every character used; nullopt otherwise.
std::optional<std::string> decodeBase64(std::string_view text, std::size_t maxBytes) {
  // The buffer size is the limit: text that decodes to more than maxBytes makes the decoder fail.
  std::string out(maxBytes, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success. Comparing end with the end of the text catches that: "QUJD!" decodes three bytes,
  // stops at "!" and so gives nullopt.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's text from the Base64 the settings and manifests carry, split into lines
// without their line ends. Trailing empty lines are dropped.
std::optional<std::vector<std::string>> fileLines(std::string_view base64File) {
  // Base64 written with line breaks (as base64(1) does by default) decodes the same.
  std::string compact;
  for (char c : base64File) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  }
  // Base64 turns each 3 bytes, or a last part of them, into 4 characters, so 4096 bytes need (1365
  // + 1) * 4 = 5464. Longer text cannot fit and is refused before decoding.
  if (compact.size() > (kMaxFileText / 3 + 1) * 4) return std::nullopt;
  auto text = decodeBase64(compact, kMaxFileText);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // Without a further line end, find() gives npos and substr() takes all that is left.
    // "a\r\nb\n" becomes "a" and "b"; the final line end adds no empty line.
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Copies N bytes without looking at the length of bytes, so callers must check the decoded size
// first, as the parsers do with 42, 74 and 64.
template <std::size_t N>
void copyInto(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

[[noreturn]] void failed() {
  throw SignatureError(kSignatureFailed);
}

// Reads errno, so it must be called straight after the failed system call, before anything else
// can change it.
void readFailed() {
  throw std::system_error(errno, std::generic_category(), "reading the package");
}

// BLAKE2b-512 of the whole file, read in pieces.
std::array<unsigned char, crypto_generichash_BYTES_MAX> hashFile(int fd) {
  crypto_generichash_state state;
  // No key is passed: this is a plain hash, at the full length of 64 bytes.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1u << 20);
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      // A read interrupted by a signal is repeated at the same offset, since nothing was taken in.
      if (errno == EINTR) continue;
      readFailed();
    }
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
    // Moves on by the bytes actually read, so a short read neither skips nor repeats any; only a
    // read of 0 ends the loop.
    offset += got;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// Ed25519 over the raw bytes needs them all at once: the file is mapped, not copied.
bool verifyLegacy(int fd, const PublicKey& key, const Signature& signature) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) readFailed();
  auto size = static_cast<std::size_t>(info.st_size);
  // mmap() refuses a length of zero, so an empty file is checked as an empty message without a
  // mapping.
  if (size == 0) {
    return crypto_sign_verify_detached(signature.signature.data(), nullptr, 0, key.key.data()) == 0;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) readFailed();
  // The result is kept in a variable so that the mapping is released whether or not the signature
  // fits.
  bool good = crypto_sign_verify_detached(signature.signature.data(),
                                          static_cast<const unsigned char*>(mapped), size,
                                          key.key.data()) == 0;
  ::munmap(mapped, size);
  return good;
}

}  // namespace

PublicKey parsePublicKey(std::string_view base64File) {
  ensureSodium();
  auto bad = [] { return std::invalid_argument("the update key is not a minisign public key"); };
  auto lines = fileLines(base64File);
  if (!lines || lines->size() != 2 || !startsWith((*lines)[0], kUntrusted)) throw bad();
  auto bytes = decodeBase64((*lines)[1], 64);
  // The size is checked before the fields are cut: 2 bytes of algorithm, 8 of key id and 32 of key
  // make 42.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") throw bad();
  PublicKey key;
  copyInto(key.keyId, std::string_view(*bytes).substr(2, 8));
  copyInto(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Signature parseSignature(std::string_view base64File) {
  ensureSodium();
  auto lines = fileLines(base64File);
  if (!lines || lines->size() != 4 || !startsWith((*lines)[0], kUntrusted) ||
      !startsWith((*lines)[2], kTrusted)) {
    failed();
  }
  auto bytes = decodeBase64((*lines)[1], 128);
  // The fields below take 2 + 8 + 64 = 74 bytes; any other length is refused before they are
  // copied.
  if (!bytes || bytes->size() != 74) failed();
  Signature signature;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  // The two names differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    failed();
  }
  copyInto(signature.keyId, std::string_view(*bytes).substr(2, 8));
  copyInto(signature.signature, std::string_view(*bytes).substr(10, 64));
  // This text is part of what the global signature covers, so it is kept exactly, without the
  // prefix and the line end.
  signature.trustedComment = (*lines)[2].substr(kTrusted.size());
  auto global = decodeBase64((*lines)[3], 128);
  if (!global || global->size() != 64) failed();
  copyInto(signature.globalSignature, *global);
  return signature;
}

void verifyFile(int fd, const PublicKey& key, const Signature& signature) {
  ensureSodium();
  // The ids only tell which key was meant and select the clearer message; the proof lies in the
  // two signature checks below.
  if (signature.keyId != key.keyId) throw SignatureError(kDifferentKey);

  // Rebuilds the message the global signature was made over: the 64 signature bytes followed
  // directly by the comment. A comment of 10 bytes gives 74. Checking it first refuses a changed
  // comment without reading the file.
  std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()),
                            signature.signature.size());
  signedComment += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.key.data()) != 0) {
    failed();
  }

  bool good = false;
  if (signature.prehashed) {
    auto hash = hashFile(fd);
    // In this form the signed message is the 64-byte hash, not the file, so the branch must follow
    // the algorithm read by parseSignature().
    good = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                       key.key.data()) == 0;
  } else {
    good = verifyLegacy(fd, key, signature);
  }
  if (!good) failed();
}

void verifyFile(int fd, const PublicKey& key, std::string_view base64Signature) {
  verifyFile(fd, key, parseSignature(base64Signature));
}

}  // namespace update_helper
