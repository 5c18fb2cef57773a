#include "store/session_import.h"

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/log.h"

namespace store {

base::Task<void> storeImportedSession(Database& db, SessionFile file) {
  std::unordered_set<std::string> atomIds;
  for (const model::Atom& atom : file.atoms) atomIds.insert(atom.id);
  // Not keptWhenLoaded: loading keeps every link of a session without atoms, so links of a
  // file without atoms would point nowhere for good.
  std::erase_if(file.skiaLinks, [&](const SkiaLink& link) {
    return !atomIds.contains(link.from_id) || !atomIds.contains(link.to_id);
  });

  const std::string sessionId = file.session.id;
  std::exception_ptr failure;
  try {
    co_await db.saveSession(std::move(file.session));
    co_await db.saveAtoms(std::move(file.atoms));
    for (const SkiaLink& link : file.skiaLinks) co_await db.saveSkiaLink(link);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      co_await db.deleteSkiaLinks(sessionId);
      co_await db.deleteSession(sessionId);
    } catch (const std::exception& e) {
      base::hostLog(std::string("import: could not remove the partly stored session ") + sessionId +
                    ": " + e.what());
    }
    std::rethrow_exception(failure);
  }
}

}  // namespace store
