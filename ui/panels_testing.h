// Test support for the panels' tests: an environment variable set for a scope.
// One thread; tests run as processes of their own, so changing the environment is safe.
#pragma once

#include <optional>
#include <string>

namespace ui::testing {

// Sets `name` to `value` until the end of the scope, then restores what it was. Setting TZ
// also makes the C library read the time zone again.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void changed() const;

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ui::testing
