// The "search" store: the text of the search box and the results found for it, for the
// search box over the canvas (results as the user types) and anything else that searches
// every session's atoms.
//
// Each call of `search` replaces the text at once; its results replace the previous ones
// only if no later call has been made by the time they arrive, so a slow answer for an
// earlier text never overwrites the answer for what the user typed since. A failed search
// is logged ("[korvi:db] searchAtoms {error}") and leaves no results; it is never thrown,
// so the box can start searches without awaiting them.
//
// Borrows the database, which must outlive it. Interface thread only. Every change
// notifies subscribers once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "store/database.h"
#include "store/types.h"

namespace store {

class SearchStore : public base::Observable {
 public:
  explicit SearchStore(Database& db) : db_(db) {}

  const std::string& query() const { return query_; }
  // The groups of the latest search that answered. They stay while a search for newer text
  // runs, so the list does not flash empty at each keystroke; text without a word empties
  // them at once.
  const std::vector<SearchGroup>& results() const { return results_; }
  // A search for query() has not answered yet.
  bool searching() const { return searching_; }
  // query() holds a word, its search has answered and found nothing: the box says so.
  bool nothingFound() const;

  // Notifies when the text changes and again when its results arrive.
  base::Task<void> search(std::string query);
  // Back to no text and no results (the box closed); a search still running is dropped.
  void clear();

 private:
  Database& db_;
  std::string query_;
  std::vector<SearchGroup> results_;
  bool searching_ = false;
  std::uint64_t generation_ = 0;
  base::ThreadCheck thread_{"search"};
};

}  // namespace store
