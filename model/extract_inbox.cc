/*
 * Keeps listeners in a map keyed by a rising counter, so walking the map in key order serves the
 * oldest subscription first.
 */
#include "model/extract_inbox.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace model {

std::uint64_t ExtractInbox::listen(Listener listener) {
  auto id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ExtractInbox::unlisten(std::uint64_t id) {
  listeners_.erase(id);
}

void ExtractInbox::deliver(const ExtractPayload& page) {
  // A copy, so that listeners may change the subscriptions while we walk them.
  std::vector<Listener> current;
  current.reserve(listeners_.size());
  for (const auto& [id, listener] : listeners_) current.push_back(listener);
  // A listener that an earlier one unlistens during this walk still gets this page, because its
  // copy is already in `current`.
  for (const auto& listener : current) {
    try {
      listener(page);
    } catch (...) {
      base::hostLog(std::string(kExtractEvent) +
                    " listener failed: " + base::describe(std::current_exception()));
    }
  }
}

}  // namespace model
