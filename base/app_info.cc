#include "base/app_info.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace base {

std::filesystem::path configDir() {
  std::filesystem::path root;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    root = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  return root / std::string(kIdentifier);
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
