// The view state the canvas and the atom cards share, over the "atoms" store: the selected
// atom, the open popup, head mode, collapsed and clustered atoms, the inserted atom whose
// editor must open, the flash along an ancestor chain, and link mode; with the values
// derived from it (the visible atoms, the dimmed ones, the breadcrumb), and the request to
// bring one card into view (a search result opened).
//
// The operations that change atoms and also this state (inserting, which opens the new
// atom; deleting, which forgets it; undo, which resets the view; the cluster switch, which
// moves the children; the chain exploration, which starts the flash) are called here, not
// on the store: each calls the store's operation and changes this state around it, in the
// order the store alone used to. Memory only; nothing here is written.
//
// The atom store and the expansions must outlive this object. Interface thread only
// (checked at every mutator); every change notifies subscribers once, and the store and
// the expansions notify their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "model/types.h"
#include "store/atom_store.h"
#include "store/expansion.h"
#include "store/history.h"

namespace ui {

// Asks the canvas to flash the chain of `atomId`, from its root down; `tick` (ms) tells two
// requests for the same atom apart.
struct LightningTarget {
  std::string atomId;
  std::int64_t tick = 0;
  bool operator==(const LightningTarget&) const = default;
};

// Asks the canvas to scroll `atomId`'s card into view; `number` tells two requests for the
// same atom apart.
struct RevealTarget {
  std::string atomId;
  std::int64_t number = 0;
  bool operator==(const RevealTarget&) const = default;
};

class ViewState : public base::Observable {
 public:
  ViewState(store::AtomStore& atoms, store::Expansions& expansions);

  // State.
  const std::optional<std::string>& activeAtomId() const { return activeAtomId_; }
  const std::optional<std::string>& expandedAtomId() const { return expandedAtomId_; }
  const std::optional<std::string>& headAtomId() const { return headAtomId_; }
  const std::unordered_set<std::string>& collapsedAtomIds() const { return collapsedAtomIds_; }
  const std::unordered_set<std::string>& clusterAtomIds() const { return clusterAtomIds_; }
  const std::optional<std::string>& insertingAtomId() const { return insertingAtomId_; }
  const std::optional<LightningTarget>& lightningTarget() const { return lightningTarget_; }
  bool skiaActive() const { return skiaActive_; }
  const std::optional<RevealTarget>& revealTarget() const { return revealTarget_; }

  // Derived values.
  store::AtomPtr activeAtom() const;
  // With no active atom every atom but noise; else the active atom's ancestors (root
  // first), itself and its children, noise left out; empty when the active id names none.
  std::vector<store::AtomPtr> visibleAtoms() const;
  // Every atom not in visibleAtoms (dimmed in link mode).
  std::unordered_set<std::string> shadowAtomIds() const;
  // The active atom's ancestors, root first.
  std::vector<store::AtomPtr> breadcrumb() const;

  // Selection and view.
  void setActive(std::optional<std::string> id);    // also closes any popup
  void setExpanded(std::optional<std::string> id);  // the open one again closes it
  void setHead(const std::string& id);              // and makes it active
  void clearHead();
  void toggleCollapse(const std::string& id);
  // Switches the atom between cluster and column layout and moves its non-noise children
  // there (one batch of positions, one snapshot) when it has a position and such children.
  void toggleCluster(const std::string& id);
  void clearInsertingAtomId();
  void setSkiaActive(bool active);
  // Brings the atom's card before the user: it becomes the active atom with its popup open,
  // its chain flashes, and the canvas scrolls to it. Head mode ends when the head is not
  // the atom or one of its ancestors, and its collapsed ancestors open, so that the card
  // is drawn. An id the store does not hold changes nothing.
  void reveal(const std::string& id);

  // Inserting: the new atom's popup opens and insertingAtomId names it, so that its card
  // opens the editor. The root is written at once and returned once written.
  base::Task<model::Atom> insertRootAtom(std::string sessionId);
  void insertAtomAbove(const std::string& id);
  void insertAtomChild(const std::string& id);
  void intercalateAtom(const std::string& id);

  // Deleting: the removed atoms leave the selection, the popup and the collapsed and
  // clustered sets.
  void deleteAtomWithDescendants(const std::string& id);
  void deleteAtomKeepChain(const std::string& id);

  // The chain exploration, with the flash of the chain when it starts.
  base::Task<void> exploreSyntactic(std::string id);

  // Undo and redo: the selection, the popup, head mode and the collapsed and clustered
  // sets reset, then the store takes the snapshot.
  base::Task<void> applySnapshot(store::Snapshot snapshot);

 private:
  void open(const std::optional<std::string>& inserted);
  void forget(const std::vector<std::string>& ids);

  store::AtomStore& atoms_;
  store::Expansions& expansions_;
  base::ThreadCheck thread_{"view"};

  std::optional<std::string> activeAtomId_;
  std::optional<std::string> expandedAtomId_;
  std::optional<std::string> headAtomId_;
  std::unordered_set<std::string> collapsedAtomIds_;
  std::unordered_set<std::string> clusterAtomIds_;
  std::optional<std::string> insertingAtomId_;
  std::optional<LightningTarget> lightningTarget_;
  bool skiaActive_ = false;
  std::optional<RevealTarget> revealTarget_;
};

}  // namespace ui
