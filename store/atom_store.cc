#include "store/atom_store.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/random.h"
#include "base/utf8.h"
#include "model/syntactic_parser.h"

namespace store {

namespace {

// Texts compared without regard to how their white space runs.
std::string normalizedText(std::string_view text) {
  return std::string(base::trimJs(base::collapseJsSpace(text)));
}

constexpr double MARGIN = 60;
constexpr double CONTENT_GAP = 24;
constexpr double SIBLING_ROOT_STEP = 50;
constexpr double CLUSTER_GAP = 20;
constexpr Position DEFAULT_POSITION{60, 60};

// Runs a database call whose arguments live in `call`'s captures, so that a write started
// in the background never refers to the caller's variables.
template <typename Call>
base::Task<void> owned(Call call) {
  co_await call();
}

// An undo's database part: the rows it drops, then every atom of the snapshot.
base::Task<void> rewrite(Database& db, std::vector<std::string> doomed,
                         std::vector<model::Atom> records) {
  if (!doomed.empty()) co_await db.deleteAtoms(std::move(doomed));
  co_await db.saveAtoms(std::move(records));
}

// An expansion's database part: the children, then the mark on the expanded atom.
base::Task<void> saveExpansion(Database& db, std::vector<model::Atom> children,
                               std::string parentId) {
  co_await db.saveAtoms(std::move(children));
  co_await db.markChildrenParsed(std::move(parentId));
}

using ChildIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

ChildIndex indexChildren(const std::vector<AtomPtr>& atoms) {
  ChildIndex index;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (atoms[i]->parent_id) index[*atoms[i]->parent_id].push_back(i);
  }
  return index;
}

}  // namespace

AtomModel AtomModel::fromModel(model::ParseModel& parse) {
  AtomModel out;
  out.decomposeAtom = [&parse](model::Atom atom, std::string sessionId,
                               std::optional<model::DecomposeContext> context) {
    return parse.decomposeAtom(std::move(atom), std::move(sessionId), std::move(context));
  };
  out.decomposeInChain = [&parse](model::Atom atom, std::vector<model::ChainLink> chain,
                                  std::string sessionId) {
    return parse.decomposeInChain(std::move(atom), std::move(chain), std::move(sessionId));
  };
  out.retryFirstLevel = [&parse](model::Atom atom, std::string sessionId) {
    return parse.retryFirstLevel(std::move(atom), std::move(sessionId));
  };
  out.splitAtomMarkdown = [](model::Atom atom, std::string sessionId) {
    return base::onWorker([atom = std::move(atom), sessionId = std::move(sessionId)] {
      return model::splitAtomMarkdown(atom, sessionId);
    });
  };
  out.splitAtomSyntactic = [](model::Atom atom, std::string sessionId) {
    return base::onWorker([atom = std::move(atom), sessionId = std::move(sessionId)] {
      return model::splitAtomSyntactic(atom, sessionId);
    });
  };
  return out;
}

AtomStore::AtomStore(Database& db, History& history, LinkStore& links, AtomModel model)
    : db_(db), history_(history), links_(links), model_(std::move(model)) {}

// ---- lookups -------------------------------------------------------------------------

std::optional<std::size_t> AtomStore::indexOf(const std::string& id) const {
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

std::vector<AtomPtr> AtomStore::getAncestors(const std::string& id) const {
  std::vector<AtomPtr> chain;
  AtomPtr current = find(id);
  if (!current || !current->parent_id) return chain;
  auto index = byId();
  std::unordered_set<std::string> seen{current->id};
  while (current->parent_id) {
    auto found = index.find(*current->parent_id);
    if (found == index.end() || !seen.insert(found->first).second) break;
    AtomPtr parent = found->second;
    chain.push_back(parent);
    current = parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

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
    if (!seen.insert(atom->id).second) continue;
    out.push_back(atom->id);
    pushChildren(atom->id);
  }
  return out;
}

AtomPtr AtomStore::activeAtom() const {
  return activeAtomId_ ? find(*activeAtomId_) : nullptr;
}

std::vector<AtomPtr> AtomStore::visibleAtoms() const {
  std::vector<AtomPtr> out;
  if (!activeAtomId_) {
    std::copy_if(atoms_.begin(), atoms_.end(), std::back_inserter(out),
                 [](const AtomPtr& atom) { return !atom->noise; });
    return out;
  }
  AtomPtr active = find(*activeAtomId_);
  if (!active) return out;
  for (const auto& ancestor : getAncestors(active->id)) {
    if (!ancestor->noise) out.push_back(ancestor);
  }
  if (!active->noise) out.push_back(active);
  for (const auto& child : children(active->id)) {
    if (!child->noise && child != active) out.push_back(child);
  }
  return out;
}

std::unordered_set<std::string> AtomStore::shadowAtomIds() const {
  std::unordered_set<std::string> visible;
  for (const auto& atom : visibleAtoms()) visible.insert(atom->id);
  std::unordered_set<std::string> out;
  for (const auto& atom : atoms_) {
    if (!visible.contains(atom->id)) out.insert(atom->id);
  }
  return out;
}

std::vector<AtomPtr> AtomStore::breadcrumb() const {
  if (!activeAtomId_) return {};
  return getAncestors(*activeAtomId_);
}

// ---- changing atoms ------------------------------------------------------------------

template <typename Change>
bool AtomStore::update(const std::string& id, Change change) {
  auto i = indexOf(id);
  if (!i) return false;
  model::Atom copy = *atoms_[*i];
  change(copy);
  atoms_[*i] = std::make_shared<const model::Atom>(std::move(copy));
  return true;
}

void AtomStore::moveTo(const std::string& id, double x, double y) {
  positions_[id] = Position{x, y};
}

std::vector<model::Atom> AtomStore::recordsToWrite(const std::vector<std::string>& ids) {
  unheldWrites_.insert(ids.begin(), ids.end());
  return recordsFor(ids);
}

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

AtomStore::PendingWrite AtomStore::withPendingInserts(std::vector<std::string> ids) const {
  PendingWrite out;
  auto index = byId();
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  auto add = [&](const std::string& id) {
    if (seen.insert(id).second) ids.push_back(id);
  };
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

void AtomStore::startWrite(base::Task<void> write, std::string label) {
  startInBackground(inTurn(std::move(write)), std::move(label));
}

void AtomStore::startInBackground(base::Task<void> write, std::string label) {
  ++pendingWrites_;
  base::spawn(
      [](AtomStore& self, base::Task<void> inner) -> base::Task<void> {
        std::exception_ptr failure;
        try {
          co_await std::move(inner);
        } catch (...) {
          failure = std::current_exception();
        }
        if (--self.pendingWrites_ == 0) {
          auto waiters = std::exchange(self.idleWaiters_, {});
          for (auto& waiter : waiters) waiter.setValue();
        }
        if (failure) std::rethrow_exception(failure);
      }(*this, std::move(write)),
      std::move(label));
}

base::Task<void> AtomStore::idle() {
  while (pendingWrites_ > 0) {
    base::OneShot<void> waiter;
    idleWaiters_.push_back(waiter);
    co_await waiter;
  }
}

// ---- adding and placing --------------------------------------------------------------

void AtomStore::addAtoms(std::vector<model::Atom> incoming, AtomSource source) {
  if (incoming.empty()) return;
  appendAtoms(std::move(incoming), source);
  notify();
}

void AtomStore::appendAtoms(std::vector<model::Atom> incoming, AtomSource source) {
  std::vector<std::size_t> unplaced;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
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
    for (auto& i : unplaced) i += first;
    layoutNewAtoms(unplaced);
  }
  if (source == AtomSource::Stored) {
    history_.adopt(
        std::vector<AtomPtr>(atoms_.begin() + static_cast<std::ptrdiff_t>(first), atoms_.end()),
        positions_);
  }
}

void AtomStore::layoutNewAtoms(const std::vector<std::size_t>& batch) {
  const std::size_t n = batch.size();
  std::unordered_map<std::string, std::size_t> inBatch;  // id -> batch slot
  for (std::size_t k = 0; k < n; ++k) inBatch.emplace(atoms_[batch[k]]->id, k);

  std::vector<std::vector<std::size_t>> kids(n);
  std::vector<std::size_t> roots;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& parent = atoms_[batch[k]]->parent_id;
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
      auto [atom, next] = stack.back();
      if (next >= kids[atom].size()) {
        stack.pop_back();
        continue;
      }
      stack.back().second = next + 1;
      std::size_t child = kids[atom][next];
      if (placed[child]) continue;
      place(child, x, y);
      y += ROW_STEP;
      stack.emplace_back(child, 0);
    }
    return y;
  };

  const auto& firstParent = atoms_[batch[roots.front()]]->parent_id;
  bool shareParent = firstParent && std::all_of(roots.begin(), roots.end(), [&](std::size_t k) {
                       return atoms_[batch[k]]->parent_id == firstParent;
                     });
  auto parentPosition = shareParent ? position(*firstParent) : std::nullopt;
  if (parentPosition && !inBatch.contains(*firstParent)) {
    double y = parentPosition->y + LEVEL_STEP;
    for (std::size_t root : roots) {
      if (placed[root]) continue;
      place(root, parentPosition->x, y);
      y = placeColumn(root, parentPosition->x, y + SIBLING_ROOT_STEP);
    }
  } else {
    const std::string& session = atoms_[batch.front()]->session_id;
    double d = MARGIN;
    bool sessionHasAtoms = false;
    std::unordered_set<std::size_t> batchIndices(batch.begin(), batch.end());
    for (std::size_t i = 0; i < atoms_.size(); ++i) {
      if (atoms_[i]->session_id != session || batchIndices.contains(i)) continue;
      sessionHasAtoms = true;
      if (auto p = position(atoms_[i]->id)) d = std::max(d, p->y + LEVEL_STEP);
    }
    if (sessionHasAtoms) d += CONTENT_GAP;
    int c = 0;
    auto columnX = [](int column) { return MARGIN + column * COLUMN_PITCH; };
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
      place(root, (columnX(firstColumn) + columnX(c - 1)) / 2, d);
      ++c;
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    const Position& p = *placed[k];
    positions_[atoms_[batch[k]]->id] = p;
    model::Atom copy = *atoms_[batch[k]];
    copy.x = p.x;
    copy.y = p.y;
    atoms_[batch[k]] = std::make_shared<const model::Atom>(std::move(copy));
  }
}

void AtomStore::setPosition(const std::string& id, double x, double y) {
  moveTo(id, x, y);
  startWrite(owned([&db = db_, id, x, y] { return db.saveAtomPosition(id, x, y); }),
             "[korvi:db] saveAtomPosition");
  pushSnapshot();
  notify();
}

void AtomStore::setPositionsBatch(const std::vector<PositionUpdate>& updates) {
  for (const auto& update : updates) {
    moveTo(update.id, update.x, update.y);
    startWrite(owned([&db = db_, id = update.id, x = update.x, y = update.y] {
                 return db.saveAtomPosition(id, x, y);
               }),
               "[korvi:db] saveAtomPosition");
  }
  pushSnapshot();
  notify();
}

void AtomStore::toggleCollapse(const std::string& id) {
  if (!collapsedAtomIds_.erase(id)) collapsedAtomIds_.insert(id);
  notify();
}

void AtomStore::toggleCluster(const std::string& id) {
  bool entered = !clusterAtomIds_.erase(id);
  if (entered) clusterAtomIds_.insert(id);
  auto p = position(id);
  std::vector<AtomPtr> kids;
  for (const auto& child : children(id)) {
    if (!child->noise) kids.push_back(child);
  }
  if (!p || kids.empty()) {
    notify();
    return;
  }
  std::vector<PositionUpdate> updates;
  const double n = static_cast<double>(kids.size());
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const double step = static_cast<double>(i);
    if (entered) {
      updates.push_back({kids[i]->id, p->x + (step - (n - 1) / 2) * (CARD_WIDTH + CLUSTER_GAP),
                         p->y + LEVEL_STEP});
    } else {
      updates.push_back({kids[i]->id, p->x, p->y + LEVEL_STEP + step * ROW_STEP});
    }
  }
  setPositionsBatch(updates);
}

// ---- selection and view --------------------------------------------------------------

void AtomStore::setActive(std::optional<std::string> id) {
  activeAtomId_ = std::move(id);
  expandedAtomId_.reset();
  notify();
}

void AtomStore::setExpanded(std::optional<std::string> id) {
  expandedAtomId_ = (id && expandedAtomId_ == id) ? std::nullopt : std::move(id);
  notify();
}

void AtomStore::setHead(const std::string& id) {
  headAtomId_ = id;
  setActive(id);
}

void AtomStore::clearHead() {
  headAtomId_.reset();
  notify();
}

void AtomStore::clearLastDeepParseParentId() {
  lastDeepParseParentId_.reset();
  notify();
}

void AtomStore::clearInsertingAtomId() {
  insertingAtomId_.reset();
  notify();
}

void AtomStore::setSkiaActive(bool active) {
  skiaActive_ = active;
  notify();
}

// ---- content -------------------------------------------------------------------------

void AtomStore::toggleRelevant(const std::string& id) {
  if (update(id, [](model::Atom& a) { a.relevant = !a.relevant; })) notify();
}

void AtomStore::setAtomColor(const std::string& id, std::optional<std::string> color) {
  if (!update(id, [&](model::Atom& a) { a.color = color; })) return;
  startWrite(owned([&db = db_, id, color] { return db.saveAtomColor(id, color); }),
             "[korvi:db] saveAtomColor");
  notify();
}

base::Task<void> AtomStore::commitAtomEdit(std::string id, std::string title, std::string body) {
  if (!update(id, [&](model::Atom& a) {
        a.title = std::move(title);
        a.body = std::move(body);
      })) {
    co_return;
  }
  notify();
  auto [ids, settled] = withPendingInserts({id});
  co_await inTurn(db_.saveAtoms(recordsToWrite(ids)));
  for (const auto& insert : settled) pendingInserts_.erase(insert);
  pushSnapshot();
}

// ---- inserting -----------------------------------------------------------------------

model::Atom AtomStore::newAtom(std::optional<std::string> parentId, int depth,
                               std::string sessionId) const {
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

void AtomStore::placeInsertedAtom(model::Atom atom, Position at, std::vector<std::string> changed) {
  atom.x = at.x;
  atom.y = at.y;
  positions_[atom.id] = at;
  expandedAtomId_ = atom.id;
  insertingAtomId_ = atom.id;
  pendingInserts_[atom.id] = std::move(changed);
  atoms_.push_back(std::make_shared<const model::Atom>(std::move(atom)));
  notify();
}

base::Task<model::Atom> AtomStore::insertRootAtom(std::string sessionId) {
  model::Atom atom = newAtom(std::nullopt, 0, std::move(sessionId));
  std::string id = atom.id;
  appendAtoms({std::move(atom)}, AtomSource::Edit);
  expandedAtomId_ = id;
  insertingAtomId_ = id;
  notify();
  auto records = recordsToWrite({id});
  co_await inTurn(db_.saveAtoms(records));
  co_return records.front();
}

void AtomStore::insertAtomAbove(const std::string& id) {
  AtomPtr r = find(id);
  if (!r) return;
  Position p = position(id).value_or(DEFAULT_POSITION);
  model::Atom atom = newAtom(r->parent_id, r->depth, r->session_id);
  const int depth = r->depth + 1;
  update(id, [&](model::Atom& a) {
    a.parent_id = atom.id;
    a.depth = depth;
  });
  renumberDepths(id, depth + 1);
  moveTo(id, p.x, p.y + LEVEL_STEP);
  shiftDescendants(id, LEVEL_STEP);
  std::vector<std::string> changed{id};
  auto below = descendants(id);
  changed.insert(changed.end(), below.begin(), below.end());
  placeInsertedAtom(std::move(atom), p, std::move(changed));
}

void AtomStore::insertAtomChild(const std::string& id) {
  AtomPtr r = find(id);
  if (!r) return;
  Position p = position(id).value_or(DEFAULT_POSITION);
  auto kids = children(id);
  double x = p.x;
  if (!kids.empty()) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& child : kids) largest = std::max(largest, position(child->id).value_or(p).x);
    x = largest + COLUMN_PITCH;
  }
  placeInsertedAtom(newAtom(id, r->depth + 1, r->session_id), Position{x, p.y + LEVEL_STEP}, {});
}

void AtomStore::intercalateAtom(const std::string& id) {
  AtomPtr r = find(id);
  if (!r) return;
  auto kids = children(id);
  if (kids.empty()) return;
  Position p = position(id).value_or(DEFAULT_POSITION);
  model::Atom atom = newAtom(id, r->depth + 1, r->session_id);
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -smallest;
  std::vector<std::string> changed;
  for (const auto& child : kids) {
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
  placeInsertedAtom(std::move(atom), Position{(smallest + largest) / 2, p.y + LEVEL_STEP},
                    std::move(changed));
}

// ---- tree helpers --------------------------------------------------------------------

void AtomStore::renumberDepths(const std::string& id, int depth) {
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
  for (const auto& descendant : descendants(id)) {
    if (auto p = position(descendant)) moveTo(descendant, p->x, p->y + dy);
  }
}

// ---- deleting ------------------------------------------------------------------------

void AtomStore::removeAtoms(const std::unordered_set<std::string>& ids) {
  std::erase_if(atoms_, [&](const AtomPtr& atom) { return ids.contains(atom->id); });
  for (const auto& id : ids) {
    positions_.erase(id);
    collapsedAtomIds_.erase(id);
    clusterAtomIds_.erase(id);
    pendingInserts_.erase(id);
  }
  if (activeAtomId_ && ids.contains(*activeAtomId_)) activeAtomId_.reset();
  if (expandedAtomId_ && ids.contains(*expandedAtomId_)) expandedAtomId_.reset();
}

void AtomStore::deleteAtomWithDescendants(const std::string& id) {
  std::vector<std::string> doomed{id};
  if (find(id)) {
    auto below = descendants(id);
    doomed.insert(doomed.end(), below.begin(), below.end());
  }
  removeAtoms(std::unordered_set<std::string>(doomed.begin(), doomed.end()));
  startWrite(owned([&db = db_, doomed] { return db.deleteAtoms(doomed); }),
             "[korvi:db] deleteAtoms");
  for (const auto& atomId : doomed) {
    startInBackground(owned([&links = links_, atomId] { return links.deleteLinksForAtom(atomId); }),
                      "[korvi:skia] deleteLinksForAtom");
  }
  pushSnapshot();
  notify();
}

void AtomStore::deleteAtomKeepChain(const std::string& id) {
  AtomPtr doomed = find(id);
  if (!doomed) return;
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
  for (std::size_t i = 0, n = changed.size(); i < n; ++i) {
    for (auto& below : descendants(changed[i])) {
      if (below != id) changed.push_back(std::move(below));
    }
  }
  removeAtoms({id});
  startWrite(owned([&db = db_, id] { return db.deleteAtoms(std::vector<std::string>{id}); }),
             "[korvi:db] deleteAtoms");
  startInBackground(owned([&links = links_, id] { return links.deleteLinksForAtom(id); }),
                    "[korvi:skia] deleteLinksForAtom");
  // The re-parented children are written at once, so that the stored tree never names the
  // deleted atom as a parent.
  if (!changed.empty()) {
    auto [ids, settled] = withPendingInserts(std::move(changed));
    for (const auto& insert : settled) pendingInserts_.erase(insert);
    startWrite(owned([&db = db_, records = recordsToWrite(ids)] { return db.saveAtoms(records); }),
               "[korvi:db] saveAtoms");
  }
  pushSnapshot();
  notify();
}

void AtomStore::clearSession(const std::string& sessionId) {
  std::unordered_set<std::string> ids;
  for (const auto& atom : atoms_) {
    if (atom->session_id == sessionId) ids.insert(atom->id);
  }
  std::erase_if(atoms_, [&](const AtomPtr& atom) { return atom->session_id == sessionId; });
  for (const auto& id : ids) {
    positions_.erase(id);
    pendingInserts_.erase(id);
  }
  notify();
}

void AtomStore::forgetSession(const std::string& sessionId) {
  clearSession(sessionId);
  history_.dropSession(sessionId);
}

// ---- expanding -----------------------------------------------------------------------

base::Task<void> AtomStore::deepParseAtom(std::string id) {
  return expand(std::move(id), Expansion::Semantic);
}
base::Task<void> AtomStore::exploreSyntactic(std::string id) {
  return expand(std::move(id), Expansion::Chain);
}
base::Task<void> AtomStore::expandAtomMarkdown(std::string id) {
  return expand(std::move(id), Expansion::Markdown);
}
base::Task<void> AtomStore::expandAtomHtml(std::string id) {
  return expand(std::move(id), Expansion::Html);
}

base::Task<void> AtomStore::expand(std::string id, Expansion kind) {
  AtomPtr atom = find(id);
  if (!atom || deepParsingIds_.contains(id)) co_return;
  if (kind != Expansion::Chain && (atom->children_parsed || atom->raw_content.empty())) co_return;
  if (kind == Expansion::Chain) lightningTarget_ = LightningTarget{id, base::nowMs()};
  deepParsingIds_.insert(id);
  notify();

  std::exception_ptr failure;
  try {
    const std::string session = atom->session_id;
    std::vector<model::Atom> found;
    switch (kind) {
      case Expansion::Semantic: {
        std::optional<model::DecomposeContext> context;
        if (AtomPtr parent = atom->parent_id ? find(*atom->parent_id) : nullptr) {
          context = model::DecomposeContext{parent->title, parent->body, {}};
          auto above = getAncestors(parent->id);
          for (std::size_t i = above.size() > 2 ? above.size() - 2 : 0; i < above.size(); ++i) {
            context->ancestorTitles.push_back(above[i]->title);
          }
        }
        found = co_await model_.decomposeAtom(*atom, session, std::move(context));
        if (found.size() == 1 &&
            normalizedText(found.front().raw_content) == normalizedText(atom->raw_content)) {
          found.clear();
        }
        break;
      }
      case Expansion::Chain: {
        std::vector<model::ChainLink> chain;
        for (const auto& ancestor : getAncestors(id)) {
          chain.push_back(
              {ancestor->title, ancestor->body.empty() ? ancestor->title : ancestor->body});
        }
        found = co_await model_.decomposeInChain(*atom, std::move(chain), session);
        break;
      }
      case Expansion::Markdown:
        found = co_await model_.splitAtomMarkdown(*atom, session);
        break;
      case Expansion::Html:
        found = co_await model_.splitAtomSyntactic(*atom, session);
        if (!found.empty() &&
            normalizedText(found.front().raw_content) == normalizedText(atom->raw_content)) {
          const std::string dropped = found.front().id;
          found.erase(found.begin());
          for (auto& child : found) {
            if (child.parent_id == dropped) child.parent_id = id;
          }
        }
        break;
    }

    // An atom deleted, or whose session was closed, while the model worked gets nothing:
    // its children would hang from no parent, in memory and in the database.
    if (update(id, [](model::Atom& a) { a.children_parsed = true; })) {
      notify();
      PendingWrite children;
      if (!found.empty()) {
        std::vector<std::string> ids;
        for (const auto& child : found) ids.push_back(child.id);
        appendAtoms(std::move(found), AtomSource::Edit);
        notify();
        children = withPendingInserts(std::move(ids));
      }
      const auto undos = undosApplied_;
      co_await inTurn(saveExpansion(db_, recordsToWrite(children.ids), id));
      for (const auto& insert : children.settled) pendingInserts_.erase(insert);
      // An undo that landed meanwhile took the children away again; a snapshot now would
      // only throw away the redo.
      if (undosApplied_ == undos) {
        if (!children.ids.empty()) {
          lastDeepParseParentId_ = id;
          notify();
        }
        pushSnapshot();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  deepParsingIds_.erase(id);
  notify();
  if (failure) std::rethrow_exception(failure);
}

base::Task<void> AtomStore::retryUnstructured(std::string id) {
  AtomPtr atom = find(id);
  if (!atom || !atom->unstructured || retryingIds_.contains(id)) co_return;
  retryingIds_.insert(id);
  notify();

  std::exception_ptr failure;
  try {
    auto result = co_await model_.retryFirstLevel(*atom, atom->session_id);
    // An atom deleted, or whose session was closed, meanwhile gets nothing.
    const bool present = find(id) != nullptr;
    if (present && result) {
      update(id, [](model::Atom& a) {
        a.unstructured = false;
        a.body.clear();
        a.children_parsed = true;
      });
      std::vector<std::string> ids;
      for (const auto& child : *result) ids.push_back(child.id);
      appendAtoms(std::move(*result), AtomSource::Edit);
      notify();
      const auto undos = undosApplied_;
      co_await inTurn(saveExpansion(db_, recordsToWrite(ids), id));
      if (undosApplied_ == undos) pushSnapshot();
    } else if (present) {
      update(id, [](model::Atom& a) { a.body = RETRY_FAILED_BODY; });
      notify();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  retryingIds_.erase(id);
  notify();
  if (failure) std::rethrow_exception(failure);
}

void AtomStore::dismissUnstructured(const std::string& id) {
  if (update(id, [](model::Atom& a) {
        a.unstructured = false;
        a.body.clear();
      })) {
    notify();
  }
}

// ---- undo ----------------------------------------------------------------------------

void AtomStore::pushSnapshot() {
  history_.push(atoms_, positions_);
  unheldWrites_.clear();
}

base::Task<void> AtomStore::applySnapshot(Snapshot snapshot) {
  std::unordered_set<std::string> gone;
  for (const auto& atom : atoms_) gone.insert(atom->id);
  atoms_ = snapshot.atoms();
  positions_ = snapshot.positions();
  for (const auto& atom : atoms_) gone.erase(atom->id);
  activeAtomId_.reset();
  expandedAtomId_.reset();
  headAtomId_.reset();
  collapsedAtomIds_.clear();
  clusterAtomIds_.clear();
  pendingInserts_.clear();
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
    model::Atom record = *atom;
    if (auto p = position(atom->id)) {
      record.x = p->x;
      record.y = p->y;
    }
    records.push_back(std::move(record));
  }
  // Behind every write made before it, and ahead of every later one: interleaved, an
  // earlier write could put back rows or values this rewrite had just replaced.
  co_await inTurn(
      rewrite(db_, std::vector<std::string>(doomed.begin(), doomed.end()), std::move(records)));
}

base::Task<void> AtomStore::inTurn(base::Task<void> writes) {
  if (writing_) {
    base::OneShot<void> turn;
    writeQueue_.push_back(turn);
    co_await turn;  // the finishing one hands its turn over; writing_ stays set
  } else {
    writing_ = true;
  }
  std::exception_ptr failure;
  try {
    co_await std::move(writes);
  } catch (...) {
    failure = std::current_exception();
  }
  if (writeQueue_.empty()) {
    writing_ = false;
  } else {
    auto next = writeQueue_.front();
    writeQueue_.pop_front();
    next.setValue();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace store
