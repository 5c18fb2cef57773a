// The lists the canvas draws from, derived from the atoms of the store: the active
// session's atoms (noise left out unless it is included), those shown after head mode and
// collapse, each atom's depth among them and the atoms that have children among them.
//
// Parent ids may form cycles (an imported file is not checked): every walk here visits an
// atom once, and depths count from where a chain would repeat. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/history.h"

namespace ui {

struct CanvasListInputs {
  const std::vector<store::AtomPtr>& atoms;  // every atom of the store, in its order
  const std::optional<std::string>& activeSessionId;
  bool includeNoise = true;
  const std::optional<std::string>& headAtomId;
  const std::unordered_set<std::string>& collapsedAtomIds;
};

struct CanvasLists {
  // The active session's atoms in store order, noise atoms only when included.
  std::vector<store::AtomPtr> sessionAtoms;
  // The atoms that get cards and lines.
  std::vector<store::AtomPtr> shownAtoms;
  // Of each atom of sessionAtoms: 0 when its parent is not among them, else one more than
  // its parent's.
  std::unordered_map<std::string, int> depth;
  // The atoms that are the parent of at least one atom of sessionAtoms.
  std::unordered_set<std::string> hasChildren;
  // The head in effect: the head atom when it is one of the active session's.
  std::optional<std::string> head;
};

// The children of each atom among `atoms`, in list order.
using ChildIndex = std::unordered_map<std::string, std::vector<const model::Atom*>>;
ChildIndex childIndex(const std::vector<store::AtomPtr>& atoms);

// The descendants of `roots` through `children`, depth first with children in list order,
// leaving out the ids in `visited`, which each one found joins: an atom is listed once even
// when parent ids form a cycle. Put the roots into `visited` first to keep them out.
std::vector<std::string> descendantsOf(const std::vector<std::string>& roots,
                                       const ChildIndex& children,
                                       std::unordered_set<std::string>& visited);

// With a head of the active session, shownAtoms is the head and what is reachable from it
// through the children of sessionAtoms (collapse plays no part); otherwise sessionAtoms
// without the descendants of collapsed atoms. A head that is no atom of the active session
// (one of another session, or deleted) shows the session as without a head.
CanvasLists deriveCanvasLists(const CanvasListInputs& in);

}  // namespace ui
