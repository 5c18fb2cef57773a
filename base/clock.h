// Wall-clock time in milliseconds since the Unix epoch: the unit of every stored time.
// Tests may pin the clock; the override applies process-wide. Interface thread only for
// the override; nowMs() may be called anywhere.
#pragma once

#include <cstdint>
#include <functional>

namespace base {

std::int64_t nowMs();
void setClockForTesting(std::function<std::int64_t()> clock);

}  // namespace base
