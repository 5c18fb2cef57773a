/*
 * Holds the atom tree in memory as a flat list of const records linked by parent_id, with a
 * separate map of positions, and passes changes on to the database and the undo history. An edit
 * swaps in a changed copy of a record, and rows built from memory then take their turn in the
 * db_.writes() queue. Inserts above, below or between atoms write nothing themselves:
 * pendingInserts_ remembers them and the atoms they changed, and a later save that touches one
 * carries them all. pushSnapshot hands list and map to the history, while applySnapshot puts an
 * earlier pair back and rewrites the rows. undosApplied_ lets a save that was waiting notice an
 * undo in between.
 */
#include "store/atom_store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/random.h"
#include "store/placement.h"

namespace store {

namespace {

// An undo's database part, one transaction: the rows it drops, then every atom of the
// snapshot.
base::Task<void> rewrite(Database& db, std::vector<std::string> doomed,
                         std::vector<model::Atom> records) {
  // A plain function, not a coroutine: the transaction is filled as soon as it is called, so later
  // changes in memory cannot reach it while it waits its turn.
  Transaction writes;
  writes.deleteAtoms(std::move(doomed));
  writes.saveAtoms(std::move(records));
  return db.commit(std::move(writes));
}

// An expansion's database part, one transaction: the children, then the mark on the
// expanded atom.
base::Task<void> saveExpansion(Database& db, std::vector<model::Atom> children,
                               std::string parentId) {
  Transaction writes;
  writes.saveAtoms(std::move(children));
  writes.markChildrenParsed(std::move(parentId));
  return db.commit(std::move(writes));
}

// A batch of moves, one transaction of one statement per position.
base::Task<void> savePositions(Database& db, std::vector<AtomStore::PositionUpdate> updates) {
  Transaction writes;
  for (auto& update : updates) writes.saveAtomPosition(std::move(update.id), update.x, update.y);
  return db.commit(std::move(writes));
}

// A keep-chain delete's database part, one transaction: the row, then the re-parented
// children (when there are any), so that the stored tree never names the deleted atom as a
// parent.
base::Task<void> deleteKeepingChain(Database& db, std::string id,
                                    std::vector<model::Atom> children) {
  Transaction writes;
  writes.deleteAtoms({std::move(id)});
  writes.saveAtoms(std::move(children));
  return db.commit(std::move(writes));
}

using ChildIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

// Maps a parent id to the list indices of its children, in list order. With a at 0 and its
// children b and c at 1 and 2, the entry for a is {1, 2}. The indices hold while records are
// replaced in place, but not after an erase. A parent id that no atom carries still gets an entry.
ChildIndex indexChildren(const std::vector<AtomPtr>& atoms) {
  ChildIndex index;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (atoms[i]->parent_id) index[*atoms[i]->parent_id].push_back(i);
  }
  return index;
}

}  // namespace

AtomStore::AtomStore(Database& db, History& history, LinkStore& links)
    : db_(db), history_(history), links_(links) {}

// ---- lookups -------------------------------------------------------------------------

std::optional<std::size_t> AtomStore::indexOf(const std::string& id) const {
  // A linear scan; with a repeated id the first one wins, as in byId().
  for (std::size_t i = 0; i < atoms_.size(); ++i) {
    if (atoms_[i]->id == id) return i;
  }
  return std::nullopt;
}

AtomPtr AtomStore::find(const std::string& id) const {
  auto i = indexOf(id);
  return i ? atoms_[*i] : nullptr;
}

std::optional<Position> AtomStore::position(const std::string& id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::vector<AtomPtr> AtomStore::children(const std::string& id) const {
  std::vector<AtomPtr> out;
  for (const auto& atom : atoms_) {
    // An atom without a parent compares unequal to any id, even an empty one, so roots are not
    // returned.
    if (atom->parent_id == id) out.push_back(atom);
  }
  return out;
}

std::unordered_map<std::string, AtomPtr> AtomStore::byId() const {
  std::unordered_map<std::string, AtomPtr> out;
  out.reserve(atoms_.size());
  for (const auto& atom : atoms_) out.emplace(atom->id, atom);  // the first of a repeated id wins
  return out;
}

// Follows parent_id upward and reverses the result, so the root comes first and the atom itself is
// left out: for c under b under a it gives a, b. An unknown id gives an empty chain.
std::vector<AtomPtr> AtomStore::getAncestors(const std::string& id) const {
  std::vector<AtomPtr> chain;
  AtomPtr current = find(id);
  if (!current || !current->parent_id) return chain;
  auto index = byId();
  std::unordered_set<std::string> seen{current->id};
  while (current->parent_id) {
    auto found = index.find(*current->parent_id);
    // The walk ends at a parent that is not in the list, and at one already visited, without which
    // a parent cycle would loop forever.
    if (found == index.end() || !seen.insert(found->first).second) break;
    AtomPtr parent = found->second;
    chain.push_back(parent);
    current = parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Lists what lies below the atom, without the atom itself, parents ahead of their children. If a
// has children b and d, and b has child c, the result is b, c, d.
std::vector<std::string> AtomStore::descendants(const std::string& id) const {
  auto index = indexChildren(atoms_);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{id};
  // Depth first, children in list order: the stack holds them reversed.
  std::vector<std::size_t> stack;
  auto pushChildren = [&](const std::string& parent) {
    auto it = index.find(parent);
    if (it == index.end()) return;
    for (auto child = it->second.rbegin(); child != it->second.rend(); ++child)
      stack.push_back(*child);
  };
  pushChildren(id);
  while (!stack.empty()) {
    const auto& atom = atoms_[stack.back()];
    stack.pop_back();
    // The starting id is in `seen` from the outset, so a cycle leading back to it neither lists it
    // nor runs on.
    if (!seen.insert(atom->id).second) continue;
    out.push_back(atom->id);
    pushChildren(atom->id);
  }
  return out;
}

// ---- changing atoms ------------------------------------------------------------------

template <typename Change>
bool AtomStore::update(const std::string& id, Change change) {
  // Copy on write: the list gets a new record, and whoever holds the old AtomPtr still sees the
  // unedited one. The insert and delete methods rely on this when they read a record's old parent
  // or depth after an update.
  auto i = indexOf(id);
  if (!i) return false;
  model::Atom copy = *atoms_[*i];
  change(copy);
  atoms_[*i] = std::make_shared<const model::Atom>(std::move(copy));
  return true;
}

// Changes the position map only; x and y in the atom's record stay as they were. Code that builds
// rows must therefore take the position from the map, as recordsFor does.
void AtomStore::moveTo(const std::string& id, double x, double y) {
  positions_[id] = Position{x, y};
}

// Notes the ids as written since the last snapshot before building their rows. applySnapshot reads
// that set to learn which vanished atoms may have rows to delete, so rows for a save should be
// built here and not by recordsFor directly.
std::vector<model::Atom> AtomStore::recordsToWrite(const std::vector<std::string>& ids) {
  unheldWrites_.insert(ids.begin(), ids.end());
  return recordsFor(ids);
}

// Builds rows in the order of `ids`, skipping ids that are no longer in the list, so the result
// can be shorter than the input. A position in the map overrides the x and y of the record, which
// moveTo leaves stale.
std::vector<model::Atom> AtomStore::recordsFor(const std::vector<std::string>& ids) const {
  std::vector<model::Atom> out;
  auto index = byId();
  for (const auto& id : ids) {
    auto found = index.find(id);
    if (found == index.end()) continue;
    model::Atom record = *found->second;
    if (auto p = position(id)) {
      record.x = p->x;
      record.y = p->y;
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Widens a save until it leaves no unsaved insert half written: an insert brings the atoms it
// changed, and an atom whose parent is an unsaved insert brings that parent. Say n was inserted
// above b, which has child c. Saving b adds n as its pending parent, and n then adds c, giving ids
// b, n, c and settled n.
AtomStore::PendingWrite AtomStore::withPendingInserts(std::vector<std::string> ids) const {
  PendingWrite out;
  auto index = byId();
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  auto add = [&](const std::string& id) {
    if (seen.insert(id).second) ids.push_back(id);
  };
  // The size is read again on each pass, so ids added by the body are examined in their turn and
  // the search goes on until nothing new turns up. `seen` keeps an id from being added twice.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Copied: `ids` grows below.
    const std::string id = ids[i];
    if (auto pending = pendingInserts_.find(id); pending != pendingInserts_.end()) {
      out.settled.push_back(id);
      for (const auto& changed : pending->second) add(changed);
    }
    auto atom = index.find(id);
    if (atom == index.end() || !atom->second->parent_id) continue;
    if (pendingInserts_.contains(*atom->second->parent_id)) add(*atom->second->parent_id);
  }
  out.ids = std::move(ids);
  return out;
}

// Queues the write without waiting for it; background_ keeps the task, and the label goes with it.
void AtomStore::startWrite(base::Task<void> unit, std::string label) {
  background_.start(db_.writes().inTurn(std::move(unit)), std::move(label));
}

// Covers the work handed to background_. Saves that a caller awaits, such as saveAtoms, do not
// pass through it.
base::Task<void> AtomStore::idle() {
  co_await background_.idle();
}

// ---- adding and placing --------------------------------------------------------------

void AtomStore::addAtoms(std::vector<model::Atom> incoming, AtomSource source) {
  thread_.check("addAtoms");
  if (incoming.empty()) return;
  // Only memory changes here: no row is written and no snapshot pushed.
  appendAtoms(std::move(incoming), source);
  notify();
}

base::Task<void> AtomStore::saveAtoms(std::vector<std::string> ids) {
  thread_.check("saveAtoms");
  auto [all, settled] = withPendingInserts(std::move(ids));
  // The rows are built before the wait for a turn, so they show the atoms as they are now.
  co_await db_.writes().inTurn(db_.saveAtoms(recordsToWrite(all)));
  // Erased only after the write has returned. If it throws, the inserts stay pending and the next
  // save that touches them carries them again.
  for (const auto& insert : settled) pendingInserts_.erase(insert);
}

void AtomStore::appendAtoms(std::vector<model::Atom> incoming, AtomSource source) {
  std::vector<std::size_t> unplaced;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    // Both coordinates are needed; an atom with only one of them is laid out afresh.
    if (incoming[i].x && incoming[i].y) {
      positions_[incoming[i].id] = Position{*incoming[i].x, *incoming[i].y};
    } else {
      unplaced.push_back(i);
    }
  }
  std::size_t first = atoms_.size();
  for (auto& atom : incoming)
    atoms_.push_back(std::make_shared<const model::Atom>(std::move(atom)));
  if (!unplaced.empty()) {
    // Turns indices within the batch into indices within the list: with 5 atoms already there, 0
    // and 2 become 5 and 7.
    for (auto& i : unplaced) i += first;
    placeNewAtoms(unplaced);
  }
  // Comes after the layout, so the history adopts stored atoms together with the positions just
  // given to them.
  if (source == AtomSource::kStored) {
    history_.adopt(
        std::vector<AtomPtr>(atoms_.begin() + static_cast<std::ptrdiff_t>(first), atoms_.end()),
        positions_);
  }
}

// Lays out the listed atoms as one group and stores each result in both the map and the record.
// `batch` must not be empty, because its first atom decides which session counts as the
// surroundings.
void AtomStore::placeNewAtoms(const std::vector<std::size_t>& batch) {
  // These pointers, and `session` below, point into records owned by the list. They are used only
  // before the last loop, which replaces those records.
  std::vector<const model::Atom*> records;
  records.reserve(batch.size());
  for (std::size_t i : batch) records.push_back(atoms_[i].get());
  Surroundings around;
  around.positionOf = [this](const std::string& id) { return position(id); };
  const std::string& session = atoms_[batch.front()]->session_id;
  std::unordered_set<std::size_t> inBatch(batch.begin(), batch.end());
  for (std::size_t i = 0; i < atoms_.size(); ++i) {
    // Atoms that came in the same call with their own coordinates are not in `batch`, so they
    // count as surroundings.
    if (atoms_[i]->session_id != session || inBatch.contains(i)) continue;
    around.sessionHasAtoms = true;
    // An atom without a position still sets sessionHasAtoms but has no say in largestY. The first
    // y found starts the maximum, even a negative one: 40, 200, 120 gives 200.
    if (auto p = position(atoms_[i]->id))
      around.largestY = std::max(around.largestY.value_or(p->y), p->y);
  }
  const std::vector<Position> placed = layoutNewAtoms(records, around);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    // Relies on layoutNewAtoms returning one position per record, in the same order.
    const Position& p = placed[k];
    positions_[atoms_[batch[k]]->id] = p;
    model::Atom copy = *atoms_[batch[k]];
    copy.x = p.x;
    copy.y = p.y;
    atoms_[batch[k]] = std::make_shared<const model::Atom>(std::move(copy));
  }
}

base::Task<void> AtomStore::addAndSaveAtoms(std::vector<model::Atom> incoming) {
  thread_.check("addAndSaveAtoms");
  if (incoming.empty()) co_return;
  std::vector<std::string> ids;
  ids.reserve(incoming.size());
  // Collected first, because appendAtoms takes the records away.
  for (const auto& atom : incoming) ids.push_back(atom.id);
  appendAtoms(std::move(incoming), AtomSource::kEdit);
  notify();
  co_await saveAndSnapshot(std::move(ids));
}

base::Task<void> AtomStore::saveAndSnapshot(std::vector<std::string> ids) {
  thread_.check("saveAndSnapshot");
  // Read before the wait, to be compared after it.
  const auto undos = undosApplied_;
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  co_await saveAtoms(std::move(ids));
  std::size_t present = 0;
  for (const auto& atom : atoms_) present += wanted.contains(atom->id) ? 1 : 0;
  // While the save waited, an undo may have replaced the list or a delete may have removed an
  // atom, and a snapshot would then record a state this save did not make. If a and b were saved
  // and b is gone, present is 1 against 2 and nothing is pushed.
  if (undosApplied_ == undos && present == wanted.size()) pushSnapshot();
}

void AtomStore::setPosition(const std::string& id, double x, double y) {
  thread_.check("setPosition");
  moveTo(id, x, y);
  startWrite(db_.saveAtomPosition(id, x, y), "[korvi:db] saveAtomPosition");
  pushSnapshot();
  notify();
}

void AtomStore::setPositionsBatch(std::vector<PositionUpdate> updates) {
  thread_.check("setPositionsBatch");
  // Must run before the updates are moved into the write.
  for (const auto& update : updates) moveTo(update.id, update.x, update.y);
  if (!updates.empty()) {
    startWrite(savePositions(db_, std::move(updates)), "[korvi:db] saveAtomPosition");
  }
  // One snapshot covers the whole batch. It is pushed even for an empty batch, which writes
  // nothing.
  pushSnapshot();
  notify();
}

// ---- content -------------------------------------------------------------------------

void AtomStore::toggleRelevant(const std::string& id) {
  thread_.check("toggleRelevant");
  // Stays in memory: no row is written and no snapshot pushed here.
  if (update(id, [](model::Atom& a) { a.relevant = !a.relevant; })) notify();
}

void AtomStore::setAtomColor(const std::string& id, std::optional<std::string> color) {
  thread_.check("setAtomColor");
  // The lambda copies the color, since the write below still needs it. No snapshot is pushed here,
  // so the change enters the history with the next one.
  if (!update(id, [&](model::Atom& a) { a.color = color; })) return;
  startWrite(db_.saveAtomColor(id, std::move(color)), "[korvi:db] saveAtomColor");
  notify();
}

base::Task<void> AtomStore::commitAtomEdit(std::string id, std::string title, std::string body) {
  thread_.check("commitAtomEdit");
  // The texts are moved only when the atom exists, as update does not call the lambda otherwise.
  // The edit is visible in memory before the save begins.
  if (!update(id, [&](model::Atom& a) {
        a.title = std::move(title);
        a.body = std::move(body);
      })) {
    co_return;
  }
  notify();
  co_await saveAtoms({std::move(id)});
  pushSnapshot();
}

bool AtomStore::changeInMemory(const std::string& id,
                               const std::function<void(model::Atom&)>& change) {
  thread_.check("changeInMemory");
  if (!update(id, change)) return false;
  notify();
  return true;
}

// ---- inserting -----------------------------------------------------------------------

model::Atom AtomStore::newAtom(std::optional<std::string> parentId, int depth,
                               std::string sessionId) const {
  // Only builds the record. The callers can thus point existing atoms at its id before it joins
  // the list.
  model::Atom atom;
  atom.id = base::newUuid();
  atom.title = NEW_ATOM_TITLE;
  atom.parent_id = std::move(parentId);
  atom.session_id = std::move(sessionId);
  atom.timestamp = base::nowMs();
  atom.depth = depth;
  atom.children_parsed = true;
  return atom;
}

std::string AtomStore::placeInsertedAtom(model::Atom atom, Position at,
                                         std::vector<std::string> changed) {
  atom.x = at.x;
  atom.y = at.y;
  positions_[atom.id] = at;
  std::string id = atom.id;
  // `changed` names the existing atoms whose parent, depth or place this insert altered in memory
  // while their rows are still the old ones. withPendingInserts later adds them to the save.
  pendingInserts_[id] = std::move(changed);
  atoms_.push_back(std::make_shared<const model::Atom>(std::move(atom)));
  notify();
  return id;
}

std::string AtomStore::addNewRoot(std::string sessionId) {
  thread_.check("addNewRoot");
  model::Atom atom = newAtom(std::nullopt, 0, std::move(sessionId));
  std::string id = atom.id;
  // Goes through appendAtoms, which lays out an atom that has no coordinates. The root gets no
  // entry in pendingInserts_; saveNewRoot writes it.
  appendAtoms(model::onlyAtom(std::move(atom)), AtomSource::kEdit);
  notify();
  return id;
}

base::Task<model::Atom> AtomStore::saveNewRoot(std::string id) {
  thread_.check("saveNewRoot");
  auto records = recordsToWrite({id});
  // The atom must still be in the list, since recordsFor skips unknown ids and front() needs a
  // record. The copy is what the caller gets back: the values sent to the database, even if the
  // atom is edited during the wait.
  model::Atom written = records.front();
  co_await db_.writes().inTurn(db_.saveAtoms(std::move(records)));
  co_return written;
}

// The new atom takes over the old one's parent, depth and position, and the old one moves a level
// down with everything below it. If b has depth 2, the new atom gets 2, b becomes 3 and the
// children of b become 4.
std::optional<std::string> AtomStore::insertAtomAbove(const std::string& id) {
  thread_.check("insertAtomAbove");
  AtomPtr r = find(id);
  if (!r) return std::nullopt;
  Position p = position(id).value_or(kDefaultPosition);
  model::Atom atom = newAtom(r->parent_id, r->depth, r->session_id);
  const int depth = r->depth + 1;
  update(id, [&](model::Atom& a) {
    a.parent_id = atom.id;
    a.depth = depth;
  });
  renumberDepths(id, depth + 1);
  moveTo(id, p.x, p.y + LEVEL_STEP);
  shiftDescendants(id, LEVEL_STEP);
  // Everything below is listed too, because its depth and y have changed along with the atom's.
  std::vector<std::string> changed{id};
  auto below = descendants(id);
  changed.insert(changed.end(), below.begin(), below.end());
  return placeInsertedAtom(std::move(atom), p, std::move(changed));
}

// No existing atom changes, so the pending entry lists none. The new place is worked out from the
// parent's position and those of its present children, where an unplaced child counts as an empty
// value.
std::optional<std::string> AtomStore::insertAtomChild(const std::string& id) {
  thread_.check("insertAtomChild");
  AtomPtr r = find(id);
  if (!r) return std::nullopt;
  std::vector<std::optional<Position>> kids;
  for (const auto& child : children(id)) kids.push_back(position(child->id));
  return placeInsertedAtom(newAtom(id, r->depth + 1, r->session_id),
                           nextChildPosition(position(id).value_or(kDefaultPosition), kids), {});
}

// Puts a new atom between an atom and its children, which all move under it and one level down.
// The new atom sits midway between the outermost children: with children at x 100 and 300 it goes
// to 200, one LEVEL_STEP below the parent. Without children there is nothing to go between, and
// nothing changes.
std::optional<std::string> AtomStore::intercalateAtom(const std::string& id) {
  thread_.check("intercalateAtom");
  AtomPtr r = find(id);
  if (!r) return std::nullopt;
  // A copy of the list, so giving the children a new parent in the loop does not disturb it.
  auto kids = children(id);
  if (kids.empty()) return std::nullopt;

  Position p = position(id).value_or(kDefaultPosition);
  model::Atom atom = newAtom(id, r->depth + 1, r->session_id);
  // Both infinities are gone after the first child, and there is at least one.
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -smallest;
  std::vector<std::string> changed;
  for (const auto& child : kids) {
    // A child without a position counts as standing at the parent's x, though it is not given a
    // position.
    double x = position(child->id).value_or(p).x;
    smallest = std::min(smallest, x);
    largest = std::max(largest, x);
    const int depth = child->depth + 1;
    update(child->id, [&](model::Atom& a) {
      a.parent_id = atom.id;
      a.depth = depth;
    });
    renumberDepths(child->id, depth + 1);
    if (auto cp = position(child->id)) moveTo(child->id, cp->x, cp->y + LEVEL_STEP);
    shiftDescendants(child->id, LEVEL_STEP);
    changed.push_back(child->id);
    auto below = descendants(child->id);
    changed.insert(changed.end(), below.begin(), below.end());
  }
  return placeInsertedAtom(std::move(atom), Position{(smallest + largest) / 2, p.y + LEVEL_STEP},
                           std::move(changed));
}

// ---- tree helpers --------------------------------------------------------------------

void AtomStore::renumberDepths(const std::string& id, int depth) {
  thread_.check("renumberDepths");
  // Stays valid throughout, because records are replaced in place and the list is not reordered.
  auto index = indexChildren(atoms_);
  std::unordered_set<std::string> seen{id};
  std::vector<std::string> level{id};
  for (int d = depth; !level.empty(); ++d) {
    std::vector<std::string> next;
    for (const auto& parent : level) {
      auto it = index.find(parent);
      if (it == index.end()) continue;
      for (std::size_t i : it->second) {
        const std::string child = atoms_[i]->id;
        if (!seen.insert(child).second) continue;
        // An atom that already has the right depth keeps its record, which saves a needless copy.
        if (atoms_[i]->depth != d) {
          model::Atom copy = *atoms_[i];
          copy.depth = d;
          atoms_[i] = std::make_shared<const model::Atom>(std::move(copy));
        }
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
}

void AtomStore::shiftDescendants(const std::string& id, double dy) {
  thread_.check("shiftDescendants");
  for (const auto& descendant : descendants(id)) {
    // An unplaced atom stays unplaced instead of gaining a position made up from the shift alone.
    if (auto p = position(descendant)) moveTo(descendant, p->x, p->y + dy);
  }
}

// ---- deleting ------------------------------------------------------------------------
void AtomStore::removeAtoms(const std::unordered_set<std::string>& ids) {
  std::erase_if(atoms_, [&](const AtomPtr& atom) { return ids.contains(atom->id); });
  for (const auto& id : ids) {
    positions_.erase(id);
    // Also forgets which atoms the insert had changed. deleteAtomKeepChain therefore gathers the
    // atoms below by itself instead of relying on this entry.
    pendingInserts_.erase(id);
  }
}

// Returns the ids it deleted, the given one first. For an id that is not in the list, the row and
// link deletes still run and the result holds that id alone.
std::vector<std::string> AtomStore::deleteAtomWithDescendants(const std::string& id) {
  thread_.check("deleteAtomWithDescendants");
  std::vector<std::string> doomed{id};
  if (find(id)) {
    // Must come before removeAtoms, since the search needs the tree whole.
    auto below = descendants(id);
    doomed.insert(doomed.end(), below.begin(), below.end());
  }
  removeAtoms(std::unordered_set<std::string>(doomed.begin(), doomed.end()));
  startWrite(db_.deleteAtoms(doomed), "[korvi:db] deleteAtoms");
  for (const auto& atomId : doomed) {
    background_.start(links_.deleteLinksForAtom(atomId), "[korvi:skia] deleteLinksForAtom");
  }
  pushSnapshot();
  notify();
  return doomed;
}

// Deletes one atom and hands its children to its parent, each subtree moving up a level. If the
// deleted atom has depth 2, its children go from 3 to 2 and theirs from 4 to 3. Returns false,
// with nothing changed, for an unknown id.
bool AtomStore::deleteAtomKeepChain(const std::string& id) {
  thread_.check("deleteAtomKeepChain");
  // This pointer keeps the record alive, so its parent and depth can still be read.
  AtomPtr doomed = find(id);
  if (!doomed) return false;
  std::vector<std::string> changed;
  for (const auto& child : children(id)) {
    // A parent cycle through the deleted atom would make the child its own parent.
    auto parent = doomed->parent_id == child->id ? std::nullopt : doomed->parent_id;
    update(child->id, [&](model::Atom& a) {
      a.parent_id = parent;
      a.depth = doomed->depth;
    });
    renumberDepths(child->id, doomed->depth + 1);
    changed.push_back(child->id);
  }
  // `n` is fixed at the number of children, because the body appends to the same vector. The atoms
  // below are written too, as their depths have changed.
  for (std::size_t i = 0, n = changed.size(); i < n; ++i) {
    for (auto& below : descendants(changed[i])) {
      // In a parent cycle the deleted atom can turn up below its own child, and it must not be
      // written back.
      if (below != id) changed.push_back(std::move(below));
    }
  }
  removeAtoms({id});
  std::vector<model::Atom> rewritten;
  if (!changed.empty()) {
    // Comes after the removal, so the deleted atom can no longer be pulled in as a pending insert.
    // A child that is itself an unsaved insert travels in this transaction with the atoms it
    // changed.
    auto [ids, settled] = withPendingInserts(std::move(changed));
    for (const auto& insert : settled) pendingInserts_.erase(insert);
    rewritten = recordsToWrite(ids);
  }
  // The link store's deletes run beside the unit: they change its memory first and write
  // no atom row.
  startWrite(deleteKeepingChain(db_, id, std::move(rewritten)), "[korvi:db] deleteAtoms");
  background_.start(links_.deleteLinksForAtom(id), "[korvi:skia] deleteLinksForAtom");
  pushSnapshot();
  notify();
  return true;
}

// Drops the session's atoms from memory alone: their rows stay, and so does what the history holds
// of them.
void AtomStore::clearSession(const std::string& sessionId) {
  thread_.check("clearSession");
  std::unordered_set<std::string> ids;
  for (const auto& atom : atoms_) {
    if (atom->session_id == sessionId) ids.insert(atom->id);
  }
  removeAtoms(ids);
  notify();
}

void AtomStore::forgetSession(const std::string& sessionId) {
  thread_.check("forgetSession");
  clearSession(sessionId);
  // Unlike clearSession, this also drops the session from the history.
  history_.dropSession(sessionId);
}

// ---- expansions ----------------------------------------------------------------------

base::Task<bool> AtomStore::addExpansion(std::string parentId, std::vector<model::Atom> children,
                                         std::function<void(model::Atom&)> change) {
  thread_.check("addExpansion");
  PendingWrite written;
  // With neither a change nor children, memory stays as it is, but the transaction below still
  // marks the parent.
  if (change || !children.empty()) {
    if (change) update(parentId, change);
    if (!children.empty()) {
      std::vector<std::string> ids;
      for (const auto& child : children) ids.push_back(child.id);
      appendAtoms(std::move(children), AtomSource::kEdit);
      // Brings in the parent when it is itself an unsaved insert, so the children's rows do not
      // name a parent that has no row.
      written = withPendingInserts(std::move(ids));
    }
    notify();
  }
  const auto undos = undosApplied_;
  co_await db_.writes().inTurn(saveExpansion(db_, recordsToWrite(written.ids), parentId));
  for (const auto& insert : written.settled) pendingInserts_.erase(insert);
  // False means an undo was applied during the wait. No snapshot is pushed here, so until the next
  // one the ids stay in unheldWrites_, where an undo finds them.
  co_return undosApplied_ == undos;
}

// ---- undo ----------------------------------------------------------------------------

void AtomStore::pushSnapshot() {
  thread_.check("pushSnapshot");
  history_.push(atoms_, positions_);
  // The history now holds the current list, so held() can answer for these atoms and the separate
  // note is no longer needed.
  unheldWrites_.clear();
}

base::Task<void> AtomStore::applySnapshot(Snapshot snapshot) {
  thread_.check("applySnapshot");
  // Ends up as the ids in memory now but not in the snapshot: with a, b, c in memory and a, b in
  // the snapshot, only c remains.
  std::unordered_set<std::string> gone;
  for (const auto& atom : atoms_) gone.insert(atom->id);
  atoms_ = snapshot.atoms();
  positions_ = snapshot.positions();
  for (const auto& atom : atoms_) gone.erase(atom->id);
  // Every atom of the snapshot is written below, so no insert is left waiting for a save.
  pendingInserts_.clear();
  // Raised before the wait, so a save or expansion already under way sees the difference when it
  // resumes.
  ++undosApplied_;
  notify();

  // Only atoms that some snapshot held, or that this store wrote since the last snapshot
  // (an expansion's children whose save is still on its way), were written by an undoable
  // change; an atom no snapshot ever held and the store never wrote (an unsaved insert, an
  // error card) is not ours to delete.
  auto doomed = history_.held(gone);
  for (const auto& id : gone) {
    if (unheldWrites_.contains(id)) doomed.insert(id);
  }
  unheldWrites_.clear();
  std::vector<model::Atom> records;
  records.reserve(atoms_.size());
  for (const auto& atom : atoms_) {
    // The row takes its place from the snapshot's position map, as the record may carry an older x
    // and y.
    model::Atom record = *atom;
    if (auto p = position(atom->id)) {
      record.x = p->x;
      record.y = p->y;
    }
    records.push_back(std::move(record));
  }
  // Behind every write made before it, and ahead of every later one: interleaved, an
  // earlier write could put back rows or values this rewrite had just replaced.
  co_await db_.writes().inTurn(
      rewrite(db_, std::vector<std::string>(doomed.begin(), doomed.end()), std::move(records)));
}

}  // namespace store
