// The interface's key-value preferences ("korvi_settings", "korvi_usage", "korvi-theme"):
// string values under string keys, read synchronously from memory, persisted on every
// change. Interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<std::string> getItem(std::string_view key) const = 0;
  virtual void setItem(std::string_view key, std::string value) = 0;
  virtual void removeItem(std::string_view key) = 0;
};

}  // namespace base
