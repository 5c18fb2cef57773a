/*
 * Computes canvas positions for atoms that have none. layoutNewAtoms() turns parent ids into child
 * lists and roots, then lays the roots out in one of two ways: in a column under a parent outside
 * the batch that they all share, or side by side below the session's content. loadedPositions()
 * feeds it the atoms of a session that lack stored coordinates. The walks skip a slot already
 * filled in `placed`, which is what ends them when parent ids form a cycle.
 */
#include "store/placement.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

namespace store {

Position nextChildPosition(Position parent, const std::vector<std::optional<Position>>& children) {
  double x = parent.x;
  if (!children.empty()) {
    // Starting from 0 would misplace children that all stand left of it: x of -700 and -400 has to
    // give -90.
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& child : children) largest = std::max(largest, child.value_or(parent).x);
    x = largest + COLUMN_PITCH;
  }
  return Position{x, parent.y + LEVEL_STEP};
}

std::vector<Position> layoutNewAtoms(const std::vector<const model::Atom*>& batch,
                                     const Surroundings& around) {
  const std::size_t n = batch.size();
  if (n == 0) return {};
  std::unordered_map<std::string, std::size_t> inBatch;  // id -> batch slot
  // emplace keeps the first slot when an id occurs twice, so children go to the first atom of that
  // id.
  for (std::size_t k = 0; k < n; ++k) inBatch.emplace(batch[k]->id, k);

  std::vector<std::vector<std::size_t>> kids(n);
  std::vector<std::size_t> roots;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& parent = batch[k]->parent_id;
    auto it = parent ? inBatch.find(*parent) : inBatch.end();
    if (it != inBatch.end() && it->second != k) {
      kids[it->second].push_back(k);
    } else {
      roots.push_back(k);
    }
  }
  // Atoms whose parents form a cycle within the batch are reached from no root; the first
  // of each such group in batch order stands in as a root, so every atom gets a place.
  std::vector<bool> reached(n, false);
  auto reach = [&](std::size_t from) {
    std::vector<std::size_t> stack{from};
    while (!stack.empty()) {
      std::size_t k = stack.back();
      stack.pop_back();
      if (reached[k]) continue;
      reached[k] = true;
      for (std::size_t child : kids[k]) stack.push_back(child);
    }
  };
  for (std::size_t root : roots) reach(root);
  for (std::size_t k = 0; k < n; ++k) {
    if (!reached[k]) {
      // For x under y, y under x and z under y, x is taken here and reaches y and z, so the group
      // adds one root.
      roots.push_back(k);
      reach(k);
    }
  }

  std::vector<std::optional<Position>> placed(n);
  auto place = [&](std::size_t k, double x, double y) { placed[k] = Position{x, y}; };
  // Each batch descendant of `k`, depth first, one below the other from y; returns the y
  // after the last one.
  auto placeColumn = [&](std::size_t k, double x, double y) {
    std::vector<std::pair<std::size_t, std::size_t>> stack{{k, 0}};  // atom, next child
    while (!stack.empty()) {
      // A copy, since emplace_back below may move the stack's storage; the step to the next child
      // is therefore written through stack.back().
      auto [atom, next] = stack.back();
      if (next >= kids[atom].size()) {
        stack.pop_back();
        continue;
      }
      stack.back().second = next + 1;
      std::size_t child = kids[atom][next];
      // Taken already: the walk came round a cycle, or the atom stood in the batch before the
      // cycle it hangs from and was placed as a root of its own.
      if (placed[child]) continue;
      place(child, x, y);
      y += ROW_STEP;
      stack.emplace_back(child, 0);
    }
    return y;
  };

  const auto& firstParent = batch[roots.front()]->parent_id;
  bool shareParent = firstParent && std::all_of(roots.begin(), roots.end(), [&](std::size_t k) {
                       return batch[k]->parent_id == firstParent;
                     });
  std::optional<Position> parentPosition;
  // A shared parent can itself be in the batch, as with a lone atom that is its own parent. It has
  // no position yet, so the columns below the content are used.
  if (shareParent && !inBatch.contains(*firstParent))
    parentPosition = around.positionOf(*firstParent);
  if (parentPosition) {
    double y = parentPosition->y + LEVEL_STEP;
    for (std::size_t root : roots) {
      if (placed[root]) continue;
      place(root, parentPosition->x, y);
      // With a root at y 330 that has one child, the child stands at 380 and the next root at 452;
      // without the child that root would stand at 380.
      y = placeColumn(root, parentPosition->x, y + kSiblingRootStep);
    }
  } else {
    double d = kMargin;
    // A largest y of 400 gives 530 here, and the gap makes it 554. The maximum keeps content far
    // above the margin from pulling the batch up there.
    if (around.largestY) d = std::max(d, *around.largestY + LEVEL_STEP);
    if (around.sessionHasAtoms) d += kContentGap;
    int c = 0;
    auto columnX = [](int column) { return kMargin + column * COLUMN_PITCH; };
    for (std::size_t root : roots) {
      if (placed[root]) continue;
      std::vector<std::size_t> rootKids;
      for (std::size_t child : kids[root]) {
        if (!placed[child] && child != root) rootKids.push_back(child);
      }
      if (rootKids.empty()) {
        place(root, columnX(c), d);
        ++c;
        continue;
      }
      // The root is placed first so that a cycle leading back to it stops there.
      placed[root] = Position{};
      int firstColumn = c;
      for (std::size_t child : rootKids) {
        if (placed[child]) continue;
        place(child, columnX(c), d + LEVEL_STEP);
        placeColumn(child, columnX(c), d + 2 * LEVEL_STEP);
        ++c;
      }
      // Centred over its children: for three in columns 0 to 2, (60 + 680) / 2 = 370. The extra
      // step after it leaves column 3 empty, so the next root starts at 1300.
      place(root, (columnX(firstColumn) + columnX(c - 1)) / 2, d);
      ++c;
    }
  }

  std::vector<Position> out;
  out.reserve(n);
  for (const auto& p : placed) out.push_back(*p);
  return out;
}

std::unordered_map<std::string, Position> loadedPositions(const std::vector<model::Atom>& atoms) {
  std::unordered_map<std::string, Position> positions;
  std::vector<const model::Atom*> unplaced;
  Surroundings around;
  for (const model::Atom& atom : atoms) {
    // An atom with only one of the two coordinates counts as having none and gets both anew.
    if (atom.x && atom.y) {
      positions[atom.id] = Position{*atom.x, *atom.y};
      // Set by placed atoms only: when no atom has a position, the batch starts at the margin, 60,
      // and not at 84.
      around.sessionHasAtoms = true;
      around.largestY = std::max(around.largestY.value_or(*atom.y), *atom.y);
    } else {
      unplaced.push_back(&atom);
    }
  }
  if (unplaced.empty()) return positions;
  around.positionOf = [&positions](const std::string& id) -> std::optional<Position> {
    auto found = positions.find(id);
    if (found == positions.end()) return std::nullopt;
    return found->second;
  };
  const std::vector<Position> placed = layoutNewAtoms(unplaced, around);
  // Placed after the lookups: the batch is laid out against the stored positions only.
  for (std::size_t k = 0; k < unplaced.size(); ++k) positions[unplaced[k]->id] = placed[k];
  return positions;
}

}  // namespace store
