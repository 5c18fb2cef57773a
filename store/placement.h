// Where the atom store puts atoms that arrive without a position: one column per top-level
// atom below the session's content, or one column under an existing parent; and the
// distances the inserts use. Pure functions of their input; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/types.h"
#include "store/types.h"

namespace store {

inline constexpr double COLUMN_PITCH = 310;      // between the columns of top-level atoms
inline constexpr double LEVEL_STEP = 130;        // from an atom down to its children
inline constexpr double ROW_STEP = 72;           // between atoms of one column
inline constexpr double kMargin = 60;            // left and top margin of a session
inline constexpr double kContentGap = 24;        // below a session's existing content
inline constexpr double kSiblingRootStep = 50;   // top-level atoms added under one parent
// Where an atom without a position counts as standing when something is placed relative
// to it.
inline constexpr Position kDefaultPosition{kMargin, kMargin};

// What the placement needs from outside the batch.
struct Surroundings {
  // The position of an atom that is not in the batch (asked for the parent that all batch
  // roots share), or nothing.
  std::function<std::optional<Position>(const std::string& id)> positionOf;
  // Whether the store holds other atoms of the batch's session (that of its first atom),
  // placed or not, and the largest y among those that have a position.
  bool sessionHasAtoms = false;
  std::optional<double> largestY;
};

// Where a new last child of an atom at `parent` goes: LEVEL_STEP below it, at its x when it
// has no children, else COLUMN_PITCH right of the rightmost child (a child without a
// position counting at the parent's x).
Position nextChildPosition(Position parent, const std::vector<std::optional<Position>>& children);

// The positions of a batch of atoms that have none (non-empty, in the order they were
// added), in batch order. Parent ids may form cycles: the first atom of a cycle is placed
// as a top-level atom, so every atom gets a position.
std::vector<Position> layoutNewAtoms(const std::vector<const model::Atom*>& batch,
                                     const Surroundings& around);

// The positions of one session's atoms (in load order) as the atom store gives them when it
// loads the session: a stored x and y as they stand, and the atoms without one laid out as
// one batch below the placed ones. The command line's canvas export uses it, so a session
// gives the same file every time and the layout the window would show.
std::unordered_map<std::string, Position> loadedPositions(const std::vector<model::Atom>& atoms);

}  // namespace store
