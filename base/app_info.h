// The program's identity, fixed when it is built, and where its per-user files live.
#pragma once

#include <filesystem>
#include <string_view>

namespace base {

inline constexpr std::string_view kProductName = "Korvi";
inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::string_view kIdentifier = "com.korvi.app";
inline constexpr std::string_view kDescription = "Korvi — interface layer between human and AI";

// $XDG_CONFIG_HOME/com.korvi.app, else ~/.config/com.korvi.app. Read from the environment
// at each call, so tests can point it elsewhere. Does not create anything.
std::filesystem::path configDir();

// $XDG_CACHE_HOME/com.korvi.app, else ~/.cache/com.korvi.app: files that may be lost.
// Read from the environment at each call. Does not create anything.
std::filesystem::path cacheDir();

// configDir(), created with its parents when missing (owner-only for the directory we
// create). Throws std::filesystem::filesystem_error with the file system's text.
std::filesystem::path ensureConfigDir();

}  // namespace base
