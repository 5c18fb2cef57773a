/*
 * Logs the store and operation before aborting, because abort does not return to the caller.
 */
#include "base/thread_check.h"

#include <cstdlib>
#include <string>

#include "base/log.h"

namespace base {

void ThreadCheck::fail(const char* operation) const {
  hostLog(std::string(store_) + " store: " + operation + " called off the interface thread");
  std::abort();
}

}  // namespace base
