// The "skia" store: the user's links between two atoms of one session, for every session
// loaded in this run, and the atom picked first while a link is being drawn.
//
// Each operation changes memory first, then writes the database and passes a failed
// write on to its caller; memory keeps the change. There is at most one link between two
// atoms of a session, whichever way it runs, and a note is absent or trimmed non-empty
// text. The database and the sessions store must outlive this store. Interface thread
// only (checked at every mutator); every change notifies subscribers once.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "store/database.h"
#include "store/session_store.h"
#include "store/types.h"

namespace store {

// Whether loading a session keeps `link`: with a non-empty set of the session's atom ids,
// only a link whose two ends are both in it; with an empty set, every link.
bool keptWhenLoaded(const SkiaLink& link, const std::unordered_set<std::string>& atomIds);

class LinkStore : public base::Observable {
 public:
  LinkStore(Database& db, const SessionStore& sessions) : db_(db), sessions_(sessions) {}

  const std::vector<SkiaLink>& links() const { return links_; }
  const std::optional<std::string>& linkSourceId() const { return linkSourceId_; }
  // The links of the active session.
  std::vector<SkiaLink> sessionLinks() const;

  void setLinkSource(std::optional<std::string> atomId);
  // Nothing when the ends are equal or the session already links them either way.
  base::Task<void> createLink(std::string fromId, std::string toId, std::string sessionId);
  base::Task<void> deleteLink(std::string linkId);
  base::Task<void> updateLinkNote(std::string linkId, std::string text);
  // Removes at once every link with the atom at either end, then deletes them in one
  // transaction.
  base::Task<void> deleteLinksForAtom(std::string atomId);
  // Replaces the session's links with the stored ones. With a non-empty set of atom ids,
  // stored links with an end outside it are deleted for good, in one transaction; an empty
  // set prunes nothing.
  base::Task<void> loadLinks(std::string sessionId, std::unordered_set<std::string> atomIds = {});
  void clearSession(const std::string& sessionId);

 private:
  Database& db_;
  const SessionStore& sessions_;
  std::vector<SkiaLink> links_;
  std::optional<std::string> linkSourceId_;
  base::ThreadCheck thread_{"skia"};
};

}  // namespace store
