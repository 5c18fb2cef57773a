#include "base/app_info.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace base {

namespace {

// The program's directory under an XDG base directory, else under its default in the home.
std::filesystem::path underXdg(const char* variable, const char* homeDefault) {
  std::filesystem::path root;
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && *xdg != '\0') {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    root = std::filesystem::path(home != nullptr ? home : "") / homeDefault;
  }
  return root / std::string(kIdentifier);
}

}  // namespace

std::filesystem::path configDir() {
  return underXdg("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path cacheDir() {
  return underXdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path ensureConfigDir() {
  auto dir = configDir();
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return dir;
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  return dir;
}

}  // namespace base
