/*
 * Keeps the links of the loaded sessions in one vector and mirrors edits to the database. The
 * coroutines that edit links change the vector, notify, and only then await the write, so a change
 * shows before the write ends and stays if it throws. loadLinks goes the other way: it awaits the
 * stored rows, prunes, and replaces the session's links last. String parameters of the coroutines
 * are taken by value, because the coroutine frame must own them across an await.
 */
#include "store/link_store.h"

#include <algorithm>
#include <exception>

#include "base/utf8.h"
#include "base/random.h"

namespace store {

std::vector<SkiaLink> LinkStore::sessionLinks() const {
  std::vector<SkiaLink> out;
  const auto& active = sessions_.activeSessionId();
  if (!active) return out;
  std::copy_if(links_.begin(), links_.end(), std::back_inserter(out),
               [&](const SkiaLink& link) { return link.session_id == *active; });
  return out;
}

void LinkStore::setLinkSource(std::optional<std::string> atomId) {
  thread_.check("setLinkSource");
  linkSourceId_ = std::move(atomId);
  notify();
}

base::Task<void> LinkStore::createLink(std::string fromId, std::string toId,
                                       std::string sessionId) {
  thread_.check("createLink");
  if (fromId == toId) co_return;
  // Has to run before the moves below, which take the strings it compares. An existing a-b also
  // matches b-a in the same session, but not in another.
  bool exists = std::any_of(links_.begin(), links_.end(), [&](const SkiaLink& link) {
    return link.session_id == sessionId && ((link.from_id == fromId && link.to_id == toId) ||
                                            (link.from_id == toId && link.to_id == fromId));
  });
  if (exists) co_return;
  SkiaLink link{base::newUuid(), std::move(fromId), std::move(toId), std::move(sessionId),
                std::nullopt};
  // Stores a copy, since `link` itself is moved into the write.
  links_.push_back(link);
  notify();
  co_await db_.saveSkiaLink(std::move(link));
}

base::Task<void> LinkStore::deleteLink(std::string linkId) {
  thread_.check("deleteLink");
  auto removed = std::erase_if(links_, [&](const SkiaLink& link) { return link.id == linkId; });
  if (removed) notify();
  // Sent even when memory held no such link; only the notification depends on a removal.
  co_await db_.deleteSkiaLink(std::move(linkId));
}

base::Task<void> LinkStore::updateLinkNote(std::string linkId, std::string text) {
  thread_.check("updateLinkNote");
  auto it = std::find_if(links_.begin(), links_.end(),
                         [&](const SkiaLink& link) { return link.id == linkId; });
  if (it == links_.end()) co_return;
  auto note = std::string(base::trimJs(text));
  // Copies the note, as the write below still needs it: blank text becomes nullopt here and an
  // empty string there.
  it->note = note.empty() ? std::nullopt : std::optional<std::string>(note);
  notify();
  co_await db_.updateSkiaLinkNote(std::move(linkId), std::move(note));
}

base::Task<void> LinkStore::deleteLinksForAtom(std::string atomId) {
  thread_.check("deleteLinksForAtom");
  std::vector<std::string> doomed;
  std::erase_if(links_, [&](const SkiaLink& link) {
    if (link.from_id != atomId && link.to_id != atomId) return false;
    // The id is copied now, because the link is gone once the erase is done.
    doomed.push_back(link.id);
    return true;
  });
  if (!doomed.empty()) notify();
  Transaction writes;
  for (auto& id : doomed) writes.deleteSkiaLink(std::move(id));
  co_await db_.commit(std::move(writes));
}

bool keptWhenLoaded(const SkiaLink& link, const std::unordered_set<std::string>& atomIds) {
  // Without the empty test, an empty set would match no link and loadLinks would delete every
  // stored link of the session.
  return atomIds.empty() || (atomIds.contains(link.from_id) && atomIds.contains(link.to_id));
}

base::Task<void> LinkStore::loadLinks(std::string sessionId,
                                      std::unordered_set<std::string> atomIds) {
  thread_.check("loadLinks");
  auto loaded = co_await db_.loadSkiaLinks(sessionId);
  std::vector<SkiaLink> kept;
  std::vector<std::string> pruned;
  for (auto& link : loaded) {
    if (keptWhenLoaded(link, atomIds)) {
      kept.push_back(std::move(link));
    } else {
      pruned.push_back(link.id);
    }
  }
  // The prunes are one transaction; when it fails, the session's links are still replaced in
  // memory, and then the failure is passed on.
  Transaction prunes;
  for (auto& id : pruned) prunes.deleteSkiaLink(std::move(id));
  co_await base::finally(db_.commit(std::move(prunes)), [&] {
    // The old links go first, so a reload replaces them instead of adding duplicates; other
    // sessions' links stay.
    std::erase_if(links_, [&](const SkiaLink& link) { return link.session_id == sessionId; });
    links_.insert(links_.end(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
    notify();
  });
}

void LinkStore::clearSession(const std::string& sessionId) {
  thread_.check("clearSession");
  auto removed =
      std::erase_if(links_, [&](const SkiaLink& link) { return link.session_id == sessionId; });
  if (removed) notify();
}

}  // namespace store
