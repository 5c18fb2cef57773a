/*
 * Flattens an atom and its descendants into a list that holds no ids, only parent indexes and
 * offsets from the copied atom, and later rebuilds that list elsewhere with new ids. copy() fills
 * entries_; buildPasteAtoms() and pasteAsChild() choose the parent, base depth and position and
 * leave the rest to build(). The armed index points into entries_, so remove() has to keep it in
 * step.
 */
#include "store/clipboard.h"

#include <deque>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/random.h"
#include "store/placement.h"

namespace store {

void Clipboard::copy(const std::string& atomId) {
  thread_.check("copy");
  AtomPtr root = atoms_.find(atomId);
  if (!root) return;
  // An atom without a position counts as lying at (0, 0), here and for the descendants.
  const Position origin = atoms_.position(root->id).value_or(Position{});
  ClipEntry entry;
  entry.rootTitle = root->title;
  entry.timestamp = base::nowMs();

  // Each atom is queued with its parent's index in entry.atoms; the copied atom has none.
  std::deque<std::pair<AtomPtr, std::optional<std::size_t>>> queue{{root, std::nullopt}};
  // Each id is queued at most once, so the walk ends even if the child lists form a cycle.
  std::unordered_set<std::string> seen{root->id};
  while (!queue.empty()) {
    // The pair is moved out first, because pop_front() destroys the element.
    auto [atom, parentIndex] = std::move(queue.front());
    queue.pop_front();
    const Position at = atoms_.position(atom->id).value_or(Position{});
    entry.atoms.push_back(ClipAtom{atom->title, atom->body, atom->raw_content,
                                   atom->children_parsed, atom->noise, atom->relevant,
                                   atom->unstructured, atom->depth - root->depth, parentIndex,
                                   at.x - origin.x, at.y - origin.y});
    const std::size_t index = entry.atoms.size() - 1;
    for (const auto& child : atoms_.children(atom->id)) {
      if (seen.insert(child->id).second) queue.emplace_back(child, index);
    }
  }
  entries_.push_back(std::move(entry));
  notify();
}

void Clipboard::remove(std::size_t index) {
  thread_.check("remove");
  if (index >= entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  // With entry 3 armed, removing 3 disarms it, removing 1 makes it 2, and removing 4 leaves it
  // alone.
  if (pendingDropIndex_ == index) {
    pendingDropIndex_.reset();
  } else if (pendingDropIndex_ && *pendingDropIndex_ > index) {
    --*pendingDropIndex_;
  }
  notify();
}

void Clipboard::startDrop(std::size_t index) {
  thread_.check("startDrop");
  pendingDropIndex_ = index;
  notify();
}

void Clipboard::cancelDrop() {
  thread_.check("cancelDrop");
  pendingDropIndex_.reset();
  notify();
}

std::vector<model::Atom> Clipboard::build(const ClipEntry& entry, const std::string& sessionId,
                                          const std::optional<std::string>& parentId, int baseDepth,
                                          double x, double y) const {
  std::vector<model::Atom> out;
  const std::int64_t now = base::nowMs();
  for (std::size_t i = 0; i < entry.atoms.size(); ++i) {
    const ClipAtom& clip = entry.atoms[i];
    model::Atom atom;
    atom.id = base::newUuid();
    atom.title = clip.title;
    atom.body = clip.body;
    atom.raw_content = clip.raw_content;
    atom.children_parsed = clip.children_parsed;
    atom.noise = clip.noise;
    atom.relevant = clip.relevant;
    atom.unstructured = clip.unstructured;
    atom.session_id = sessionId;
    // Adding the index gives the atoms of one paste distinct timestamps that rise in entry order,
    // though they share one clock reading.
    atom.timestamp = now + static_cast<std::int64_t>(i);
    // Pasted under a target at depth 2, the base is 3, so a child of the copied atom lands at
    // depth 4.
    atom.depth = baseDepth + clip.depth;
    // Entries are built by copy(), where a parent always comes before its children.
    atom.parent_id =
        clip.parentIndex ? std::optional<std::string>(out[*clip.parentIndex].id) : parentId;
    atom.x = x + clip.relX;
    atom.y = y + clip.relY;
    out.push_back(std::move(atom));
  }
  return out;
}

std::vector<model::Atom> Clipboard::buildPasteAtoms(std::size_t index, const std::string& sessionId,
                                                    double x, double y) const {
  if (index >= entries_.size()) return {};
  return build(entries_[index], sessionId, std::nullopt, 0, x, y);
}

std::vector<model::Atom> Clipboard::pasteAsChild(std::size_t index, const std::string& targetAtomId,
                                                 const std::string& sessionId) const {
  if (index >= entries_.size()) return {};
  AtomPtr target = atoms_.find(targetAtomId);
  if (!target) return {};
  std::vector<std::optional<Position>> kids;
  // A child without a position still adds an empty entry, so kids has one element per child.
  for (const auto& child : atoms_.children(target->id)) kids.push_back(atoms_.position(child->id));
  const Position at = nextChildPosition(atoms_.position(target->id).value_or(Position{}), kids);
  return build(entries_[index], sessionId, target->id, target->depth + 1, at.x, at.y);
}

}  // namespace store
