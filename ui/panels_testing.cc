/*
 * Overrides one environment variable and puts back its earlier state, unset included.
 */
#include "ui/panels_testing.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ui::testing {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate getenv's pointer; old_ stays empty if the variable
  // was unset.
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
  changed();
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
  changed();
}

void ScopedEnv::changed() const {
  if (std::strcmp(name_, "TZ") == 0) ::tzset();
}

}  // namespace ui::testing
