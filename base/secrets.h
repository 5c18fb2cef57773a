// The desktop secret service as the core sees it: entries named by a key under the
// program's identifier. host/ implements it on libsecret. Failures throw
// std::runtime_error with the user-facing error texts of the secret store.
// Called on the interface thread; calls are served one after another, off that thread.
#pragma once

#include <optional>
#include <string>

#include "base/task.h"

namespace base {

class Secrets {
 public:
  virtual ~Secrets() = default;
  // The stored value, or nullopt when no entry exists.
  virtual Task<std::optional<std::string>> getSecret(std::string key) = 0;
  virtual Task<void> setSecret(std::string key, std::string value) = 0;
  // Succeeds when no entry existed.
  virtual Task<void> deleteSecret(std::string key) = 0;
};

}  // namespace base
