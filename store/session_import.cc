#include "store/session_import.h"

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "store/link_store.h"

namespace store {

base::Task<void> storeImportedSession(Database& db, SessionFile file) {
  std::unordered_set<std::string> atomIds;
  for (const model::Atom& atom : file.atoms) atomIds.insert(atom.id);
  std::erase_if(file.skiaLinks,
                [&](const SkiaLink& link) { return !keptWhenLoaded(link, atomIds); });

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
