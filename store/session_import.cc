#include "store/session_import.h"

#include <string>
#include <unordered_set>
#include <utility>

namespace store {

base::Task<void> storeImportedSession(Database& db, SessionFile file) {
  std::unordered_set<std::string> atomIds;
  for (const model::Atom& atom : file.atoms) atomIds.insert(atom.id);
  Transaction writes;
  writes.saveSession(file.session);
  writes.saveAtoms(std::move(file.atoms));
  for (SkiaLink& link : file.skiaLinks) {
    // Not keptWhenLoaded: loading keeps every link of a session without atoms, so links of a
    // file without atoms would point nowhere for good.
    if (atomIds.contains(link.from_id) && atomIds.contains(link.to_id)) {
      writes.saveSkiaLink(std::move(link));
    }
  }
  return db.commit(std::move(writes));
}

}  // namespace store
