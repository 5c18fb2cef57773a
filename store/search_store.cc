/*
 * Runs searches for the search box and keeps the text, results and progress it shows. Each search
 * takes a number from generation_ before it waits and applies its answer only if that number is
 * still current.
 */
#include "store/search_store.h"

#include <exception>
#include <utility>

#include "base/log.h"

namespace store {

bool SearchStore::nothingFound() const {
  return !searching_ && results_.empty() && !searchExpression(query_).empty();
}

base::Task<void> SearchStore::search(std::string query) {
  thread_.check("search");
  const std::uint64_t generation = ++generation_;
  query_ = std::move(query);
  searching_ = !searchExpression(query_).empty();
  if (!searching_) results_.clear();
  notify();
  if (!searching_) co_return;
  std::vector<SearchGroup> found;
  try {
    found = co_await db_.searchAtoms(query_);
  } catch (...) {
    base::logFailure("[korvi:db] searchAtoms", base::describe(std::current_exception()));
  }
  // A superseded search leaves searching_ alone too, as it now belongs to the newer call.
  if (generation != generation_) co_return;
  results_ = std::move(found);
  searching_ = false;
  notify();
}

void SearchStore::clear() {
  thread_.check("clear");
  // Makes a search still waiting find another number and drop its answer.
  ++generation_;
  query_.clear();
  results_.clear();
  searching_ = false;
  notify();
}

}  // namespace store
