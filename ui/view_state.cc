/*
 * Holds what is selected, open, collapsed, clustered or flashing over the atom store, and works
 * out from it which atoms show. Each mutator checks the thread, changes the fields and then
 * notifies, so subscribers see the finished state. Operations that also touch atoms call the store
 * or the expansions: inserts and deletes go there first and pass the returned ids to open() or
 * forget(), while toggleCluster, exploreSyntactic and applySnapshot change the view first. The
 * derived values are computed afresh on each call, so nothing has to be invalidated.
 */
#include "ui/view_state.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/clock.h"
#include "ui/layout.h"

namespace ui {

ViewState::ViewState(store::AtomStore& atoms, store::Expansions& expansions)
    : atoms_(atoms), expansions_(expansions) {}

// ---- derived values ------------------------------------------------------------------

store::AtomPtr ViewState::activeAtom() const {
  return activeAtomId_ ? atoms_.find(*activeAtomId_) : nullptr;
}

std::vector<store::AtomPtr> ViewState::visibleAtoms() const {
  std::vector<store::AtomPtr> out;
  if (!activeAtomId_) {
    std::copy_if(atoms_.atoms().begin(), atoms_.atoms().end(), std::back_inserter(out),
                 [](const store::AtomPtr& atom) { return !atom->noise; });
    return out;
  }
  store::AtomPtr active = atoms_.find(*activeAtomId_);
  if (!active) return out;
  // The walk goes through noise ancestors rather than stopping at them, so a clean root above a
  // noise parent still shows.
  for (const auto& ancestor : atoms_.getAncestors(active->id)) {
    if (!ancestor->noise) out.push_back(ancestor);
  }
  if (!active->noise) out.push_back(active);
  for (const auto& child : atoms_.children(active->id)) {
    // The pointer comparison keeps an atom listed as its own child from appearing twice.
    if (!child->noise && child != active) out.push_back(child);
  }
  return out;
}

std::unordered_set<std::string> ViewState::shadowAtomIds() const {
  std::unordered_set<std::string> visible;
  // Noise never enters the visible set, so noise atoms are always in the result, and an active id
  // the store lacks puts every atom in it.
  for (const auto& atom : visibleAtoms()) visible.insert(atom->id);
  std::unordered_set<std::string> out;
  for (const auto& atom : atoms_.atoms()) {
    if (!visible.contains(atom->id)) out.insert(atom->id);
  }
  return out;
}

std::vector<store::AtomPtr> ViewState::breadcrumb() const {
  if (!activeAtomId_) return {};
  // Unlike visibleAtoms, this keeps noise ancestors.
  return atoms_.getAncestors(*activeAtomId_);
}

// ---- selection and view --------------------------------------------------------------

void ViewState::setActive(std::optional<std::string> id) {
  thread_.check("setActive");
  activeAtomId_ = std::move(id);
  expandedAtomId_.reset();
  notify();
}

void ViewState::setExpanded(std::optional<std::string> id) {
  thread_.check("setExpanded");
  // Passing nullopt takes the second branch and closes whatever is open.
  expandedAtomId_ = (id && expandedAtomId_ == id) ? std::nullopt : std::move(id);
  notify();
}

void ViewState::setHead(const std::string& id) {
  thread_.check("setHead");
  headAtomId_ = id;
  // setActive does the notifying, so the head and the selection reach subscribers as one change.
  setActive(id);
}

void ViewState::clearHead() {
  thread_.check("clearHead");
  headAtomId_.reset();
  notify();
}

void ViewState::toggleCollapse(const std::string& id) {
  thread_.check("toggleCollapse");
  if (!collapsedAtomIds_.erase(id)) collapsedAtomIds_.insert(id);
  notify();
}

void ViewState::toggleCluster(const std::string& id) {
  thread_.check("toggleCluster");
  // erase returns 0 when the id was absent, which means the atom is now entering cluster layout.
  const bool entered = !clusterAtomIds_.erase(id);
  if (entered) clusterAtomIds_.insert(id);
  notify();
  auto p = atoms_.position(id);
  std::vector<store::AtomPtr> kids;
  for (const auto& child : atoms_.children(id)) {
    if (!child->noise) kids.push_back(child);
  }
  // The switch itself stays recorded even when there is nothing to move.
  if (!p || kids.empty()) return;
  const auto places =
      childPositions(*p, kids.size(), entered ? ChildLayout::kCluster : ChildLayout::kColumn);
  std::vector<store::AtomStore::PositionUpdate> updates;
  updates.reserve(kids.size());
  for (std::size_t i = 0; i < kids.size(); ++i) {
    // places is read in step with kids, so childPositions must give one place per child, in the
    // same order.
    updates.push_back({kids[i]->id, places[i].x, places[i].y});
  }
  atoms_.setPositionsBatch(std::move(updates));
}

void ViewState::clearInsertingAtomId() {
  thread_.check("clearInsertingAtomId");
  insertingAtomId_.reset();
  notify();
}

void ViewState::setSkiaActive(bool active) {
  thread_.check("setSkiaActive");
  skiaActive_ = active;
  notify();
}

// ---- inserting -----------------------------------------------------------------------

void ViewState::open(const std::optional<std::string>& inserted) {
  // The store returns no id when it inserted nothing; the view then stays as it was, without a
  // notification.
  if (!inserted) return;
  expandedAtomId_ = inserted;
  insertingAtomId_ = inserted;
  notify();
}

base::Task<model::Atom> ViewState::insertRootAtom(std::string sessionId) {
  thread_.check("insertRootAtom");
  std::string id = atoms_.addNewRoot(std::move(sessionId));
  // Opening before the await lets the editor appear without waiting for the write.
  open(id);
  co_return co_await atoms_.saveNewRoot(std::move(id));
}

void ViewState::insertAtomAbove(const std::string& id) {
  thread_.check("insertAtomAbove");
  open(atoms_.insertAtomAbove(id));
}

void ViewState::insertAtomChild(const std::string& id) {
  thread_.check("insertAtomChild");
  open(atoms_.insertAtomChild(id));
}

void ViewState::intercalateAtom(const std::string& id) {
  thread_.check("intercalateAtom");
  open(atoms_.intercalateAtom(id));
}

// ---- deleting ------------------------------------------------------------------------

void ViewState::forget(const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> gone(ids.begin(), ids.end());
  for (const auto& id : gone) {
    collapsedAtomIds_.erase(id);
    clusterAtomIds_.erase(id);
  }
  if (activeAtomId_ && gone.contains(*activeAtomId_)) activeAtomId_.reset();
  if (expandedAtomId_ && gone.contains(*expandedAtomId_)) expandedAtomId_.reset();
  notify();
}

void ViewState::deleteAtomWithDescendants(const std::string& id) {
  thread_.check("deleteAtomWithDescendants");
  forget(atoms_.deleteAtomWithDescendants(id));
}

void ViewState::deleteAtomKeepChain(const std::string& id) {
  thread_.check("deleteAtomKeepChain");
  // Nothing is forgotten or notified when the store refuses the delete.
  if (atoms_.deleteAtomKeepChain(id)) forget({id});
}

// ---- revealing ----------------------------------------------------------------------

void ViewState::reveal(const std::string& id) {
  thread_.check("reveal");
  if (!atoms_.find(id)) return;
  const std::vector<store::AtomPtr> ancestors = atoms_.getAncestors(id);
  // A head that is the atom itself or one of its ancestors still has the card in its subtree, so
  // it stays.
  if (headAtomId_ && *headAtomId_ != id &&
      std::none_of(ancestors.begin(), ancestors.end(),
                   [&](const store::AtomPtr& a) { return a->id == *headAtomId_; })) {
    headAtomId_.reset();
  }
  for (const auto& ancestor : ancestors) collapsedAtomIds_.erase(ancestor->id);
  // Set directly, because setActive would close the popup and add a second notification.
  activeAtomId_ = id;
  expandedAtomId_ = id;
  // A second reveal of the same atom within a millisecond still flashes again.
  const std::int64_t previous = lightningTarget_ ? lightningTarget_->tick : 0;
  // With a previous tick of 5000 and the clock still at 5000, the new tick is 5001.
  lightningTarget_ = LightningTarget{id, std::max(base::nowMs(), previous + 1)};
  revealTarget_ = RevealTarget{id, revealTarget_ ? revealTarget_->number + 1 : 1};
  notify();
}

// ---- expanding and undo --------------------------------------------------------------

base::Task<void> ViewState::exploreSyntactic(std::string id) {
  thread_.check("exploreSyntactic");
  // Asked before the call below, since the id is moved away there and the flash should not wait
  // for the exploration to finish.
  if (expansions_.mayExpand(id)) {
    lightningTarget_ = LightningTarget{id, base::nowMs()};
    notify();
  }
  co_await expansions_.exploreSyntactic(std::move(id));
}

base::Task<void> ViewState::applySnapshot(store::Snapshot snapshot) {
  thread_.check("applySnapshot");
  activeAtomId_.reset();
  expandedAtomId_.reset();
  headAtomId_.reset();
  collapsedAtomIds_.clear();
  clusterAtomIds_.clear();
  // Subscribers drop the old selection before the store swaps its atoms; link mode, the inserted
  // atom and the flash and reveal requests are left alone.
  notify();
  co_await atoms_.applySnapshot(std::move(snapshot));
}

}  // namespace ui
