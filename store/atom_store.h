// The "atoms" store: the single in-memory owner of atoms, of every session loaded in this
// run, with their canvas positions and the view state the canvas and the cards share.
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
// rewrite included, goes out in the order of the memory changes it belongs to, one after
// another, so the rows always end as memory is.
//
// Model work (decomposition, splitting, the stronger retry) comes in through AtomModel,
// which the program wires to the model layer. The database, the history, the link store
// and the model functions must outlive the store. Interface thread only; every change
// notifies subscribers once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/runtime.h"
#include "base/task.h"
#include "model/parse_model.h"
#include "model/prompts.h"
#include "model/types.h"
#include "store/database.h"
#include "store/history.h"
#include "store/link_store.h"
#include "store/types.h"

namespace store {

inline constexpr double CARD_WIDTH = 260;
inline constexpr double COLUMN_PITCH = 310;
inline constexpr double LEVEL_STEP = 130;
inline constexpr double ROW_STEP = 72;
inline constexpr const char* NEW_ATOM_TITLE = "New atom";
inline constexpr const char* RETRY_FAILED_BODY =
    "Sonnet could not detect structure either. Use Explore to parse manually.";

// The model work the store asks for. The program wires it to the model layer with
// fromModel(); tests may script it.
struct AtomModel {
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId,
                                                     std::optional<model::DecomposeContext>)>
      decomposeAtom;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::vector<model::ChainLink>,
                                                     std::string sessionId)>
      decomposeInChain;
  std::function<base::Task<std::optional<std::vector<model::Atom>>>(model::Atom,
                                                                    std::string sessionId)>
      retryFirstLevel;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId)>
      splitAtomMarkdown;
  std::function<base::Task<std::vector<model::Atom>>(model::Atom, std::string sessionId)>
      splitAtomSyntactic;

  // The parse-model calls of `parse`, which must outlive the store, and the syntactic
  // parser, which runs on the worker pool (a page's deep parse takes a while).
  static AtomModel fromModel(model::ParseModel& parse);
};

struct LightningTarget {
  std::string atomId;
  std::int64_t tick = 0;
  bool operator==(const LightningTarget&) const = default;
};

// How atoms enter the store. Edit: made by an operation the user may undo (an answer, a
// paste, an expansion); the caller pushes a snapshot. Stored: already kept elsewhere (a
// session opened, imported or received from the extension); they join every earlier
// snapshot, so undo never takes them away.
enum class AtomSource { Edit, Stored };

class AtomStore : public base::Observable {
 public:
  AtomStore(Database& db, History& history, LinkStore& links, AtomModel model);

  // State.
  const std::vector<AtomPtr>& atoms() const { return atoms_; }
  const PositionMap& positions() const { return positions_; }
  const std::optional<std::string>& activeAtomId() const { return activeAtomId_; }
  const std::optional<std::string>& expandedAtomId() const { return expandedAtomId_; }
  const std::optional<std::string>& headAtomId() const { return headAtomId_; }
  const std::unordered_set<std::string>& collapsedAtomIds() const { return collapsedAtomIds_; }
  const std::unordered_set<std::string>& clusterAtomIds() const { return clusterAtomIds_; }
  const std::unordered_set<std::string>& deepParsingIds() const { return deepParsingIds_; }
  const std::unordered_set<std::string>& retryingIds() const { return retryingIds_; }
  const std::optional<std::string>& insertingAtomId() const { return insertingAtomId_; }
  const std::optional<std::string>& lastDeepParseParentId() const { return lastDeepParseParentId_; }
  const std::optional<LightningTarget>& lightningTarget() const { return lightningTarget_; }
  bool skiaActive() const { return skiaActive_; }

  // Lookups and derived values.
  AtomPtr find(const std::string& id) const;
  std::optional<Position> position(const std::string& id) const;
  // The atoms whose parent is `id`, in list order.
  std::vector<AtomPtr> children(const std::string& id) const;
  AtomPtr activeAtom() const;
  std::vector<AtomPtr> visibleAtoms() const;
  std::unordered_set<std::string> shadowAtomIds() const;
  std::vector<AtomPtr> breadcrumb() const;
  // Root first, without the atom; ends at a missing parent or where the chain repeats.
  std::vector<AtomPtr> getAncestors(const std::string& id) const;

  // Adding and placing.
  void addAtoms(std::vector<model::Atom> atoms, AtomSource source = AtomSource::Edit);
  void setPosition(const std::string& id, double x, double y);
  struct PositionUpdate {
    std::string id;
    double x = 0;
    double y = 0;
  };
  void setPositionsBatch(const std::vector<PositionUpdate>& updates);
  void toggleCollapse(const std::string& id);
  void toggleCluster(const std::string& id);

  // Selection and view.
  void setActive(std::optional<std::string> id);
  void setExpanded(std::optional<std::string> id);
  void setHead(const std::string& id);
  void clearHead();
  void clearLastDeepParseParentId();
  void clearInsertingAtomId();
  void setSkiaActive(bool active);

  // Content.
  void toggleRelevant(const std::string& id);
  void setAtomColor(const std::string& id, std::optional<std::string> color);
  base::Task<void> commitAtomEdit(std::string id, std::string title, std::string body);

  // Inserting. The new atom opens its popup and editor; it is written when its first edit
  // is committed, together with the existing atoms the insert moved or re-parented.
  base::Task<model::Atom> insertRootAtom(std::string sessionId);
  void insertAtomAbove(const std::string& id);
  void insertAtomChild(const std::string& id);
  void intercalateAtom(const std::string& id);

  // Deleting.
  void deleteAtomWithDescendants(const std::string& id);
  void deleteAtomKeepChain(const std::string& id);
  // Drops the session's atoms and positions from memory (before a reload).
  void clearSession(const std::string& sessionId);
  // clearSession for a deleted session, which also leaves the undo history.
  void forgetSession(const std::string& sessionId);

  // Expanding into children.
  base::Task<void> deepParseAtom(std::string id);
  base::Task<void> exploreSemantic(std::string id) { return deepParseAtom(std::move(id)); }
  base::Task<void> exploreSyntactic(std::string id);
  base::Task<void> expandAtomMarkdown(std::string id);
  base::Task<void> expandAtomHtml(std::string id);
  base::Task<void> retryUnstructured(std::string id);
  void dismissUnstructured(const std::string& id);

  // Tree helpers, safe on cyclic parent ids.
  void renumberDepths(const std::string& id, int depth);
  void shiftDescendants(const std::string& id, double dy);

  // Undo.
  void pushSnapshot();
  base::Task<void> applySnapshot(Snapshot snapshot);

  // Completes when every background write started so far has finished.
  base::Task<void> idle();

 private:
  enum class Expansion { Semantic, Chain, Markdown, Html };
  base::Task<void> expand(std::string id, Expansion kind);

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
  void layoutNewAtoms(const std::vector<std::size_t>& batch);
  void placeInsertedAtom(model::Atom atom, Position at, std::vector<std::string> changed);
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
  // A background write of atoms, in turn with the store's other writes.
  void startWrite(base::Task<void> write, std::string label);
  // A background call started at once: the link store's deletes, which change its memory
  // first and write no atom row.
  void startInBackground(base::Task<void> write, std::string label);
  // Runs `writes` once every write of the store started before it has finished; started
  // at the memory change it belongs to. A failed write does not hold up the next.
  base::Task<void> inTurn(base::Task<void> writes);

  Database& db_;
  History& history_;
  LinkStore& links_;
  AtomModel model_;

  std::vector<AtomPtr> atoms_;
  PositionMap positions_;
  std::optional<std::string> activeAtomId_;
  std::optional<std::string> expandedAtomId_;
  std::optional<std::string> headAtomId_;
  std::unordered_set<std::string> collapsedAtomIds_;
  std::unordered_set<std::string> clusterAtomIds_;
  std::unordered_set<std::string> deepParsingIds_;
  std::unordered_set<std::string> retryingIds_;
  std::optional<std::string> insertingAtomId_;
  std::optional<std::string> lastDeepParseParentId_;
  std::optional<LightningTarget> lightningTarget_;
  bool skiaActive_ = false;

  // Inserted atoms not yet written, with the existing atoms their insert changed.
  std::unordered_map<std::string, std::vector<std::string>> pendingInserts_;

  // Atoms this store wrote, or is writing, that no snapshot holds yet.
  std::unordered_set<std::string> unheldWrites_;
  // Counts applySnapshot calls, so that an expansion sees one land while it writes.
  std::uint64_t undosApplied_ = 0;

  bool writing_ = false;
  std::deque<base::OneShot<void>> writeQueue_;

  std::size_t pendingWrites_ = 0;
  std::vector<base::OneShot<void>> idleWaiters_;
};

}  // namespace store
