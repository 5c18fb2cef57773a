#include "store/session_import.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "store/link_store.h"

namespace store {

base::Task<void> storeImportedSession(Database& db, SessionFile file) {
  std::unordered_set<std::string> atomIds;
  for (const model::Atom& atom : file.atoms) atomIds.insert(atom.id);
  Transaction writes;
  writes.saveSession(file.session);
  writes.saveAtoms(std::move(file.atoms));
  for (SkiaLink& link : file.skiaLinks) {
    if (keptWhenLoaded(link, atomIds)) writes.saveSkiaLink(std::move(link));
  }
  return db.commit(std::move(writes));
}

}  // namespace store
