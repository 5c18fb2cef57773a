// The re-layout of an atom's children once an expansion has added them and their cards are
// drawn: a centred row for an atom in cluster layout; otherwise one column under the atom,
// each child below the drawn subtree of the one before, carrying its own descendants
// along, and the atom's later siblings pushed down just far enough to clear the new column.
//
// Pure: it answers the positions to store, in the order they were first decided, and the
// caller stores them in one batch. Parent ids may form cycles; every walk visits an atom
// once. Any thread.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "store/atom_store.h"
#include "ui/canvas_geometry.h"

namespace ui {

struct RelayoutInputs {
  const std::string& parentId;
  const std::vector<store::AtomPtr>& atoms;  // every atom of the store, in its order
  const store::PositionMap& positions;
  const std::unordered_set<std::string>& clusterAtomIds;
  const HeightMap& heights;  // drawn heights; kRelayoutCardHeight for a card not drawn
};

// Empty when the atom has no position or no children that are not noise.
std::vector<store::AtomStore::PositionUpdate> relayoutChildren(const RelayoutInputs& in);

}  // namespace ui
