// The shared token that the browser extension sends in the "x-korvi-token" header.
//
// It is a setting of this installation, never a value built into the program: on first
// start a fresh one is drawn from the operating system's random source and written,
// owner-only, to the file "extract-token" in the configuration directory. The user may
// replace the file's contents with the token their extension sends; `korvi token` prints
// the current one. A token is 33 characters: lower-case letters and digits with exactly one
// underscore. It is never logged; error texts here never contain it.
//
// All functions are thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kExtractTokenFile = "extract-token";
inline constexpr std::size_t kExtractTokenLength = 33;

// True when `token` has the form above.
bool isExtractTokenForm(std::string_view token);

// A fresh token: 16 random characters, an underscore, 16 random characters.
// Throws std::runtime_error when the OS has no random bytes.
std::string generateExtractToken();

// The token stored in `dir`/extract-token, trailing white space removed. When the file does
// not exist, a fresh token is stored first (created atomically, mode 0600, so two copies of
// the program starting together agree on one token). A stored file readable by others is
// made owner-only again. Throws std::runtime_error when the file cannot be read or written,
// is a symbolic link or anything but a regular file, or does not hold a token of the right
// form.
std::string loadOrCreateExtractToken(const std::filesystem::path& dir);

// Stores a fresh token in `dir`/extract-token in place of whatever is there (a file, or a
// symbolic link, which is replaced, never followed): written to a temporary file, mode 0600,
// and renamed over it, so readers see the old token or the new one, never a part. Answers
// the new token. Throws std::runtime_error when it cannot be written; the old file then
// stays as it was.
std::string replaceExtractToken(const std::filesystem::path& dir);

// Compares a presented token with the expected one without letting the time taken depend
// on where they differ. An empty expected token matches nothing.
bool extractTokenMatches(std::string_view presented, std::string_view expected);

}  // namespace platform
