/*
 * Checks configDir() against a table of XDG_CONFIG_HOME and HOME values. Each row sets both
 * variables through scoped guards, compares the path and lets the guards put the environment back
 * before the next row. Rows without a usable HOME expect the home from the user database, so the
 * account running the test needs an entry there with an absolute directory.
 */
#include "base/app_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before the variable changes, since setenv and unsetenv may invalidate
  // the pointer getenv returned. `name` is kept as a bare pointer and must outlive the object, as
  // a string literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // Empty when the variable was unset, which the destructor must tell apart from one set to an
  // empty string.
  std::optional<std::string> old_;
};

TEST(ConfigDir, FollowsTheBaseDirectoryRulesAndNeverTheWorkingDirectory) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string userHome = entry->pw_dir;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/config", "/h", "/x/config/com.korvi.app"},
      {std::nullopt, "/h", "/h/.config/com.korvi.app"},
      {"", "/h", "/h/.config/com.korvi.app"},
      {"relative/config", "/h", "/h/.config/com.korvi.app"},  // relative: ignored
      {std::nullopt, std::nullopt, userHome + "/.config/com.korvi.app"},
      {std::nullopt, "", userHome + "/.config/com.korvi.app"},
      {std::nullopt, "somewhere", userHome + "/.config/com.korvi.app"},
      {"./c", std::nullopt, userHome + "/.config/com.korvi.app"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(configDir().string(), c.expected) << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)")
                                                << " HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace base
