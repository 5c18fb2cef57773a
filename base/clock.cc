/*
 * Gives the system clock's time in milliseconds, unless a test has installed a function, which
 * then answers instead until an empty one replaces it.
 */
#include "base/clock.h"

#include <chrono>

namespace base {
namespace {
std::function<std::int64_t()>& override() {
  static std::function<std::int64_t()> clock;
  return clock;
}
}  // namespace

std::int64_t nowMs() {
  if (override()) return override()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void setClockForTesting(std::function<std::int64_t()> clock) { override() = std::move(clock); }

}  // namespace base
