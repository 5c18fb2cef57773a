// The "atoms" store: the single in-memory owner of atoms, of every session loaded in this
// run, with their canvas positions, the order of their database writes and their undo
// snapshots.
//
// Atoms are immutable values behind shared pointers: a change replaces the changed atom's
// pointer with a new value, so undo snapshots share every atom that did not change. The
// positions map is the position of record; an atom's own x and y are set when it is added
// and not kept in step afterwards.
//
// Each operation changes memory at once and then writes the database: operations marked
// async await their writes and pass failures on; the others start their writes in the
// background, where a failure is logged under the operation's tag and memory keeps the
// change. idle() waits for those background writes. Every write of the store, an undo's
// rewrite included, is one unit of the database's write chain (base/write_chain.h), handed
// over at the memory change it belongs to, so the rows always end as memory is.
//
// What the canvas and the cards show of this state (selection, popup, head mode, collapsed
// and clustered atoms, link mode) is ui::ViewState's, which calls the operations here that
// change atoms; the expansions into children are store::Expansions', over the operations
// here. The database, the history and the link store must outlive the store. Interface
// thread only (checked at every mutator); every change notifies subscribers once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "model/types.h"
#include "store/database.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/types.h"

namespace store {

inline constexpr const char* NEW_ATOM_TITLE = "New atom";

// How atoms enter the store. Edit: made by an operation the user may undo (an answer, a
// paste, an expansion); the caller pushes a snapshot. Stored: already kept elsewhere (a
// session opened, imported or received from the extension); they join every earlier
// snapshot, so undo never takes them away.
enum class AtomSource { kEdit, kStored };

class AtomStore : public base::Observable {
 public:
  AtomStore(Database& db, History& history, LinkStore& links);

  // State.
  const std::vector<AtomPtr>& atoms() const { return atoms_; }
  const PositionMap& positions() const { return positions_; }

  // Lookups.
  AtomPtr find(const std::string& id) const;
  std::optional<Position> position(const std::string& id) const;
  // The atoms whose parent is `id`, in list order.
  std::vector<AtomPtr> children(const std::string& id) const;
  // Root first, without the atom; ends at a missing parent or where the chain repeats.
  std::vector<AtomPtr> getAncestors(const std::string& id) const;

  // Adding and placing. Atoms without both x and y are placed by layoutNewAtoms
  // (store/placement.h), which also sets their x and y.
  void addAtoms(std::vector<model::Atom> atoms, AtomSource source = AtomSource::kEdit);
  // Writes atoms in turn as memory has them, with any unwritten insert they hang from;
  // completes once they are written.
  base::Task<void> saveAtoms(std::vector<std::string> ids);
  // addAtoms, then saveAndSnapshot of them (a paste).
  base::Task<void> addAndSaveAtoms(std::vector<model::Atom> atoms);
  // Atoms added earlier written in turn and, once written, a snapshot pushed, so that one
  // undo takes them all away (a paste, an answer). A failed write is passed on and pushes
  // no snapshot; neither does an undo applied meanwhile, nor the atoms' leaving memory
  // (an undo or a delete before the write began).
  base::Task<void> saveAndSnapshot(std::vector<std::string> ids);
  void setPosition(const std::string& id, double x, double y);
  struct PositionUpdate {
    std::string id;
    double x = 0;
    double y = 0;
  };
  void setPositionsBatch(std::vector<PositionUpdate> updates);

  // Content.
  void toggleRelevant(const std::string& id);
  void setAtomColor(const std::string& id, std::optional<std::string> color);
  base::Task<void> commitAtomEdit(std::string id, std::string title, std::string body);
  // A change that memory keeps alone (a mark, a text that is never stored), with one
  // notification; false for an unknown id. The atom's next write stores it, as any write
  // stores the atom as memory has it.
  bool changeInMemory(const std::string& id, const std::function<void(model::Atom&)>& change);

  // Inserting. Each answers the new atom's id (ui::ViewState then opens it for editing),
  // or nothing when it inserts nothing. The three inserts around an atom leave it out of
  // the database until its first edit is committed, which also writes the existing atoms
  // the insert moved or re-parented.
  // A new top-level atom of the session, placed below its content; saveNewRoot writes it.
  std::string addNewRoot(std::string sessionId);
  // Writes the atom addNewRoot made, in turn; completes with the record as written.
  base::Task<model::Atom> saveNewRoot(std::string id);
  std::optional<std::string> insertAtomAbove(const std::string& id);
  std::optional<std::string> insertAtomChild(const std::string& id);
  std::optional<std::string> intercalateAtom(const std::string& id);

  // Deleting. The first answers the ids that left memory (the given one included even when
  // unknown, whose database delete is still issued); the second whether the atom was known.
  std::vector<std::string> deleteAtomWithDescendants(const std::string& id);
  bool deleteAtomKeepChain(const std::string& id);
  // Drops the session's atoms and positions from memory (before a reload).
  void clearSession(const std::string& sessionId);
  // clearSession for a deleted session, which also leaves the undo history.
  void forgetSession(const std::string& sessionId);

  // An expansion's result: `change` (when given) applied to the expanded atom and
  // `children` added below it as addAtoms adds them, in memory with one notification (none
  // when neither is given); then, in turn, the children written (with any unwritten insert
  // they hang from) and the atom's children_parsed mark. Completes with false when an undo
  // was applied meanwhile, which took the children out of memory again: no snapshot should
  // follow, it would only throw the redo away.
  base::Task<bool> addExpansion(std::string parentId, std::vector<model::Atom> children,
                                std::function<void(model::Atom&)> change = {});

  // Tree helpers, safe on cyclic parent ids; memory only, no notification.
  void renumberDepths(const std::string& id, int depth);
  void shiftDescendants(const std::string& id, double dy);

  // Undo.
  void pushSnapshot();
  // Atoms and positions become the snapshot's; atoms the snapshot lacks are deleted from
  // the database where an undoable change wrote them, and every atom is rewritten.
  base::Task<void> applySnapshot(Snapshot snapshot);

  // Completes when every background write started so far has finished.
  base::Task<void> idle();

 private:
  model::Atom newAtom(std::optional<std::string> parentId, int depth, std::string sessionId) const;
  std::optional<std::size_t> indexOf(const std::string& id) const;
  std::unordered_map<std::string, AtomPtr> byId() const;
  // Replaces the atom's value with a changed copy; false when the id is unknown.
  template <typename Change>
  bool update(const std::string& id, Change change);
  // Descendants of `id`, depth first, each once.
  std::vector<std::string> descendants(const std::string& id) const;
  // addAtoms without the notification, for operations that notify once at their end.
  void appendAtoms(std::vector<model::Atom> atoms, AtomSource source);
  void placeNewAtoms(const std::vector<std::size_t>& batch);
  std::string placeInsertedAtom(model::Atom atom, Position at, std::vector<std::string> changed);
  void removeAtoms(const std::unordered_set<std::string>& ids);
  // What writing `ids` must also write so that no stored row names a parent that was never
  // written: each inserted atom not yet written that is a parent of one of them, with the
  // atoms its insert moved or re-parented, in turn. `settled` lists those inserts.
  struct PendingWrite {
    std::vector<std::string> ids;
    std::vector<std::string> settled;
  };
  PendingWrite withPendingInserts(std::vector<std::string> ids) const;
  // The atoms as they are written: position from the map, else their own x and y.
  std::vector<model::Atom> recordsFor(const std::vector<std::string>& ids) const;
  // recordsFor the atoms a write of this store is about to store, which an undo landing
  // before the next snapshot then deletes along with the rows it drops.
  std::vector<model::Atom> recordsToWrite(const std::vector<std::string>& ids);
  void moveTo(const std::string& id, double x, double y);
  // A background unit of the write chain, handed over now.
  void startWrite(base::Task<void> unit, std::string label);

  Database& db_;
  History& history_;
  LinkStore& links_;
  base::ThreadCheck thread_{"atoms"};

  std::vector<AtomPtr> atoms_;
  PositionMap positions_;

  // Inserted atoms not yet written, with the existing atoms their insert changed.
  std::unordered_map<std::string, std::vector<std::string>> pendingInserts_;

  // Atoms this store wrote, or is writing, that no snapshot holds yet.
  std::unordered_set<std::string> unheldWrites_;
  // Counts applySnapshot calls, so that an expansion sees one land while it writes.
  std::uint64_t undosApplied_ = 0;

  base::BackgroundWork background_;
};

}  // namespace store
