// The program's identity, fixed when it is built, and where its per-user files live.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/version.h"  // kVersion, generated from the build's project version

namespace base {

inline constexpr std::string_view kProductName = "Korvi";
inline constexpr std::string_view kIdentifier = "com.korvi.app";
inline constexpr std::string_view kDescription = "Korvi — interface layer between human and AI";

// $XDG_CONFIG_HOME/com.korvi.app, else $HOME/.config/com.korvi.app, else the same under the
// home directory of the user database, as GLib finds the user's configuration directory; a
// relative XDG_CONFIG_HOME or HOME is ignored, as the base-directory rules say. Read from the
// environment at each call, so tests can point it elsewhere. Does not create anything.
// Throws std::runtime_error when no home directory can be found at all.
std::filesystem::path configDir();

// $XDG_CACHE_HOME/com.korvi.app, else .cache/com.korvi.app in the home directory, found by
// the same rules as configDir(): files that may be lost. Throws as configDir() does.
std::filesystem::path cacheDir();

// configDir(), created with its parents when missing (owner-only for the directory we
// create). Throws std::filesystem::filesystem_error with the file system's text.
std::filesystem::path ensureConfigDir();

}  // namespace base
