#include "base/app_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace base {
namespace {

// A variable that names an absolute path; an unset, empty or relative one counts as
// absent, so nothing ever lands relative to the directory a command happens to run in.
std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The home directory as GLib finds it: $HOME, else the user database's entry.
std::optional<std::filesystem::path> homeDir() {
  if (auto home = absoluteFromEnvironment("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  std::filesystem::path path(found->pw_dir);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The program's directory under an XDG base directory, else under its default in the home.
std::filesystem::path underXdg(const char* variable, const char* homeDefault,
                               const char* what) {
  std::optional<std::filesystem::path> root = absoluteFromEnvironment(variable);
  if (!root) {
    std::optional<std::filesystem::path> home = homeDir();
    if (!home) {
      throw std::runtime_error(std::string("cannot find the ") + what +
                               " directory: HOME is not set and the user database has no home "
                               "directory for this user");
    }
    root = *home / homeDefault;
  }
  return *root / std::string(kIdentifier);
}

}  // namespace

std::filesystem::path configDir() {
  return underXdg("XDG_CONFIG_HOME", ".config", "configuration");
}

std::filesystem::path cacheDir() { return underXdg("XDG_CACHE_HOME", ".cache", "cache"); }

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
