// Minisign signatures, checked with libsodium. Shared by the update service, which checks a
// package before it installs it, and the root helper, which checks its own copy again.
//
// Formats (all Base64 is the standard alphabet with padding):
// - A public-key file: an "untrusted comment: " line, then a line holding the Base64 of 42
//   bytes: the algorithm "Ed", the 8-byte key id, the 32-byte Ed25519 public key.
// - A signature file: an "untrusted comment: " line; the Base64 of 74 bytes: the algorithm
//   ("ED": Ed25519 over the BLAKE2b-512 hash of the file, the default; "Ed": over the raw
//   bytes, the legacy form), the key id, the 64-byte signature; a "trusted comment: " line;
//   the Base64 of the 64-byte global signature over the signature and the trusted comment.
// The program's settings and the update manifests carry both files as Base64 text of the
// whole file. Lines may end in LF or CRLF; the length of the text is not fixed (the
// untrusted comment varies), so only the decoded form is checked.
//
// Every function is pure or reads only the descriptor it is given: safe on any thread.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace update_helper {

inline constexpr std::string_view kSignatureFailed = "The signature verification failed";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";

// A signature that does not verify, with one of the two texts above.
class SignatureError : public std::runtime_error {
 public:
  explicit SignatureError(std::string_view text) : std::runtime_error(std::string(text)) {}
};

struct PublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> globalSignature{};
};

// From the Base64 text of a public-key file. Throws std::invalid_argument("the update key
// is not a minisign public key") for anything else.
PublicKey parsePublicKey(std::string_view base64File);

// From the Base64 text of a signature file. Throws SignatureError(kSignatureFailed) for
// anything that is not a whole signature of a known algorithm.
Signature parseSignature(std::string_view base64File);

// Checks that `signature` was made by `key` (kDifferentKey when the key ids differ), that
// its trusted comment is the one signed (kSignatureFailed) and that it signs the bytes of
// `fd` from offset 0 to the end (kSignatureFailed). The prehashed form reads the file in
// pieces, so memory stays the same for any size; the legacy form maps the file. Reads with
// pread, so the descriptor's offset is left alone. A read failure throws std::system_error.
void verifyFile(int fd, const PublicKey& key, const Signature& signature);

// parseSignature() and verifyFile() together: throws SignatureError or std::system_error.
void verifyFile(int fd, const PublicKey& key, std::string_view base64Signature);

}  // namespace update_helper
