// The canvas's geometry that is not the store's placement of new atoms: the card slot and
// the cluster layout, a row of an atom's children centred under it, which the cluster
// switch and the canvas's re-layout after an expansion share. The store's distances
// (LEVEL_STEP, ROW_STEP, ...) are in store/placement.h. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "store/placement.h"
#include "store/types.h"

namespace ui {

inline constexpr double CARD_WIDTH = 260;  // the slot of every card
inline constexpr double kClusterGap = 20;  // between the cards of a cluster row

enum class ChildLayout { kColumn, kCluster };

// Where the `count` children of an atom at `parent` go, in their order: in a cluster, a
// row centred under it, CARD_WIDTH + kClusterGap apart; in a column, under it ROW_STEP
// apart; both LEVEL_STEP below it.
std::vector<store::Position> childPositions(store::Position parent, std::size_t count,
                                            ChildLayout layout);

}  // namespace ui
