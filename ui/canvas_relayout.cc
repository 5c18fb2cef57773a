/*
 * Works out new positions for an atom's children and whatever must make room for them, without
 * touching the store. Decisions gather in a Plan laid over the stored positions, so each step
 * reads what earlier steps moved. The children are placed first, top to bottom, each with its
 * descendants; the end of that column then decides how far the later siblings move. One visited
 * set runs through both stages and keeps an atom from being shifted twice.
 */
#include "ui/canvas_relayout.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "store/placement.h"
#include "ui/canvas_lists.h"

namespace ui {

namespace {

// The positions decided so far, in the order they were first decided, over the store's.
class Plan {
 public:
  // Keeps a reference, so the stored map must outlive the plan.
  explicit Plan(const store::PositionMap& stored) : stored_(stored) {}

  // A planned position wins over the stored one; an atom with neither gives nullopt.
  std::optional<store::Position> at(const std::string& id) const {
    if (auto found = slots_.find(id); found != slots_.end()) {
      const auto& update = updates_[found->second];
      return store::Position{update.x, update.y};
    }
    if (auto found = stored_.find(id); found != stored_.end()) return found->second;
    return std::nullopt;
  }

  void set(const std::string& id, store::Position p) {
    // The slot is the index the new entry is about to get. A later set() of the same id overwrites
    // that entry in place, so each atom appears once in the result.
    auto [slot, added] = slots_.emplace(id, updates_.size());
    if (added) {
      updates_.push_back({id, p.x, p.y});
    } else {
      updates_[slot->second].x = p.x;
      updates_[slot->second].y = p.y;
    }
  }

  // Moves every atom of `ids` that has a position down by `dy`.
  void shiftDown(const std::vector<std::string>& ids, double dy) {
    for (const auto& id : ids) {
      // Shifts add up, so an id listed twice would move by twice `dy`.
      if (auto p = at(id)) set(id, {p->x, p->y + dy});
    }
  }

  // To be called last: slots_ still holds indexes into the vector that is moved away here.
  std::vector<store::AtomStore::PositionUpdate> take() { return std::move(updates_); }

 private:
  const store::PositionMap& stored_;
  std::vector<store::AtomStore::PositionUpdate> updates_;
  std::unordered_map<std::string, std::size_t> slots_;
};

}  // namespace

std::vector<store::AtomStore::PositionUpdate> relayoutChildren(const RelayoutInputs& in) {
  auto parentAt = in.positions.find(in.parentId);
  if (parentAt == in.positions.end()) return {};
  const store::Position parent = parentAt->second;

  const ChildIndex children = childIndex(in.atoms);
  const model::Atom* parentAtom = nullptr;
  for (const auto& atom : in.atoms) {
    if (atom->id == in.parentId) parentAtom = atom.get();
  }
  std::vector<const model::Atom*> column;
  if (auto found = children.find(in.parentId); found != children.end()) {
    std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(column),
                 [](const model::Atom* child) { return !child->noise; });
  }
  if (column.empty()) return {};
  // Keeps the order the children have on the canvas now. One without a position counts as y = 0,
  // so y values of 300, none and -50 sort as -50, none, 300; ties keep their order from the index.
  std::stable_sort(column.begin(), column.end(), [&](const model::Atom* a, const model::Atom* b) {
    return positionOr0(in.positions, a->id).y < positionOr0(in.positions, b->id).y;
  });

  Plan plan(in.positions);
  // Cluster layout places the children and stops: their descendants and the atom's siblings stay
  // where they are.
  if (in.clusterAtomIds.contains(in.parentId)) {
    const auto row = childPositions(parent, column.size(), ChildLayout::kCluster);
    for (std::size_t i = 0; i < column.size(); ++i) plan.set(column[i]->id, row[i]);
    return plan.take();
  }

  auto heightOf = [&](const std::string& id) {
    auto found = in.heights.find(id);
    return found == in.heights.end() ? kRelayoutCardHeight : found->second;
  };
  // Every atom is moved as part of one subtree at most, and never the expanded atom itself.
  std::unordered_set<std::string> visited{in.parentId};
  for (const auto* child : column) visited.insert(child->id);

  double y = parent.y + store::LEVEL_STEP;
  for (const auto* child : column) {
    // Read before set() replaces it. A child that had no position gives a shift of 0, so its
    // descendants stay put.
    const auto old = plan.at(child->id);
    const double dy = old ? y - old->y : 0;
    plan.set(child->id, {parent.x, y});
    const auto below = descendantsOf({child->id}, children, visited);
    if (dy != 0) plan.shiftDown(below, dy);
    double bottom = y + heightOf(child->id);
    for (const auto& id : below) {
      // Reads the shifted places. A child at y = 200 with height 100 and a descendant at 350 with
      // height 80 give a bottom of max(300, 430) = 430, and the next child starts one gap below
      // that.
      if (auto p = plan.at(id)) bottom = std::max(bottom, p->y + heightOf(id));
    }
    y = bottom + kRelayoutGap;
  }

  if (parentAtom) {
    std::vector<std::string> later;
    std::optional<double> top;
    for (const auto& atom : in.atoms) {
      // Siblings share both session and parent, so for an atom without a parent they are the
      // session's other top-level atoms.
      if (atom->id == in.parentId || atom->session_id != parentAtom->session_id ||
          atom->parent_id != parentAtom->parent_id || visited.contains(atom->id)) {
        continue;
      }
      auto p = plan.at(atom->id);
      // Siblings level with the atom or above it, and those without a position, do not move.
      if (!p || p->y <= parent.y) continue;
      later.push_back(atom->id);
      top = std::min(top.value_or(p->y), p->y);
    }
    // With the column ending at y = 500, gap included, and later siblings at 420 and 600, all move
    // down by 80, to 500 and 680, which keeps their spacing. If the topmost is already at 500 or
    // lower, nothing moves.
    if (top && y - *top > 0) {
      const double shift = y - *top;
      // Marked before the walk, so that a sibling that a cycle puts below another is not collected
      // again as its descendant.
      visited.insert(later.begin(), later.end());
      auto moved = later;
      const auto below = descendantsOf(later, children, visited);
      moved.insert(moved.end(), below.begin(), below.end());
      plan.shiftDown(moved, shift);
    }
  }
  return plan.take();
}

}  // namespace ui
