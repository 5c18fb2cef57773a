/*
 * Keeps a stack of snapshots of the atom list and a cursor on the current one, for stepping back
 * and forth. A snapshot is a list of chunks held by shared pointer, so neighbouring states share
 * the parts that did not change. A chunk is filled before it joins a snapshot and is not altered
 * afterwards: push reuses old chunks, adopt appends new ones to all snapshots, and dropSession
 * swaps in rebuilt copies. No empty chunk is ever stored, which push relies on when it reads a
 * chunk's first atom.
 */
#include "store/history.h"

#include <algorithm>

namespace store {

std::vector<AtomPtr> Snapshot::atoms() const {
  std::vector<AtomPtr> out;
  out.reserve(size());
  for (const auto& chunk : chunks_) out.insert(out.end(), chunk->atoms.begin(), chunk->atoms.end());
  return out;
}

// Loose positions go in first so that a chunk's entry for the same id replaces them. Both can
// exist after adopt brings in an atom whose position a snapshot had kept as loose.
PositionMap Snapshot::positions() const {
  PositionMap out;
  out.reserve(size() + loosePositions_.size());
  for (const auto& [id, position] : loosePositions_) out.insert_or_assign(id, position);
  for (const auto& chunk : chunks_) {
    for (std::size_t i = 0; i < chunk->atoms.size(); ++i) {
      if (chunk->positions[i]) out.insert_or_assign(chunk->atoms[i]->id, *chunk->positions[i]);
    }
  }
  return out;
}

std::size_t Snapshot::size() const {
  std::size_t n = 0;
  for (const auto& chunk : chunks_) n += chunk->atoms.size();
  return n;
}

namespace {

std::optional<Position> positionOf(const PositionMap& positions, const std::string& id) {
  auto it = positions.find(id);
  if (it == positions.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void History::push(const std::vector<AtomPtr>& atoms, const PositionMap& positions) {
  thread_.check("push");
  // Chunks of the snapshot the current state grew from, by their first atom, to be reused
  // wherever the same atoms with the same positions follow each other again.
  std::unordered_map<const model::Atom*, Snapshot::ChunkPtr> previous;
  if (cursor_ >= 0) {
    for (const auto& chunk : stack_[cursor_].chunks_)
      previous.emplace(chunk->atoms.front().get(), chunk);
  }

  Snapshot snapshot;
  auto fresh = std::make_shared<Snapshot::Chunk>();
  // The move leaves `fresh` null, so a new chunk has to be made at once for the loop to go on
  // filling.
  auto flush = [&] {
    if (fresh->atoms.empty()) return;
    snapshot.chunks_.push_back(std::move(fresh));
    fresh = std::make_shared<Snapshot::Chunk>();
  };
  // Atoms are compared by pointer, so a replaced atom breaks the match even when its id is the
  // same, and so does a position that was changed, added or removed.
  auto matches = [&](const Snapshot::Chunk& chunk, std::size_t at) {
    if (at + chunk.atoms.size() > atoms.size()) return false;
    for (std::size_t i = 0; i < chunk.atoms.size(); ++i) {
      if (chunk.atoms[i] != atoms[at + i]) return false;
      if (chunk.positions[i] != positionOf(positions, atoms[at + i]->id)) return false;
    }
    return true;
  };

  // Reuse can start only at an atom that began an old chunk. With old chunks [a b] [c d] and a
  // replaced by a2, a2 and b gather in a fresh chunk, and at c the old [c d] is taken whole.
  for (std::size_t at = 0; at < atoms.size();) {
    if (auto it = previous.find(atoms[at].get());
        it != previous.end() && matches(*it->second, at)) {
      // Atoms gathered so far come before the reused chunk, so they must be stored first to keep
      // the order.
      flush();
      snapshot.chunks_.push_back(it->second);
      at += it->second->atoms.size();
      continue;
    }
    fresh->atoms.push_back(atoms[at]);
    fresh->positions.push_back(positionOf(positions, atoms[at]->id));
    if (fresh->atoms.size() == Snapshot::kChunkAtoms) flush();
    ++at;
  }
  flush();

  // Positions whose id belongs to no atom in the list are kept apart, so that positions() gives
  // them back too.
  if (!positions.empty()) {
    std::unordered_set<std::string> ids;
    for (const auto& atom : atoms) ids.insert(atom->id);
    for (const auto& [id, position] : positions) {
      if (!ids.contains(id)) snapshot.loosePositions_.emplace_back(id, position);
    }
  }

  // Drops the states ahead of the cursor: with four snapshots and the cursor at 1, two remain and
  // the new one becomes index 2.
  stack_.resize(static_cast<std::size_t>(cursor_ + 1));
  stack_.push_back(std::move(snapshot));
  if (stack_.size() > HISTORY_LIMIT) stack_.erase(stack_.begin());
  // Taken from the size after the trim, since erasing the oldest snapshot shifts the others down
  // by one.
  cursor_ = static_cast<int>(stack_.size()) - 1;
  notify();
}

// A negative step goes back, a positive one forward. A step past either end changes nothing and
// notifies nobody. The result is a copy that shares its chunks with the stack.
std::optional<Snapshot> History::travel(int step) {
  thread_.check("travel");
  int target = cursor_ + step;
  if (target < 0 || target >= static_cast<int>(stack_.size())) return std::nullopt;
  cursor_ = target;
  notify();
  return stack_[cursor_];
}

template <typename Visit>
void History::forEachUniqueChunk(Visit visit) const {
  std::unordered_set<const Snapshot::Chunk*> seen;
  for (const auto& snapshot : stack_) {
    for (const auto& chunk : snapshot.chunks_) {
      if (seen.insert(chunk.get()).second) visit(*chunk);
    }
  }
}

std::unordered_set<std::string> History::held(const std::unordered_set<std::string>& ids) const {
  std::unordered_set<std::string> out;
  if (ids.empty()) return out;
  forEachUniqueChunk([&](const Snapshot::Chunk& chunk) {
    for (const auto& atom : chunk.atoms) {
      if (ids.contains(atom->id)) out.insert(atom->id);
    }
  });
  return out;
}

// Adds atoms to every snapshot, before and after the cursor, so that travelling does not lose
// them. An atom whose id is already in some snapshot is skipped everywhere, and so is not put back
// into states that lack it.
void History::adopt(const std::vector<AtomPtr>& atoms, const PositionMap& positions) {
  thread_.check("adopt");
  if (stack_.empty() || atoms.empty()) return;
  std::unordered_set<std::string> ids;
  for (const auto& atom : atoms) ids.insert(atom->id);
  auto known = held(ids);

  // The adopted atoms form chunks of their own, shared by every snapshot they join.
  std::vector<Snapshot::ChunkPtr> extra;
  auto chunk = std::make_shared<Snapshot::Chunk>();
  for (const auto& atom : atoms) {
    if (known.contains(atom->id)) continue;
    chunk->atoms.push_back(atom);
    chunk->positions.push_back(positionOf(positions, atom->id));
    if (chunk->atoms.size() == Snapshot::kChunkAtoms) {
      extra.push_back(std::move(chunk));
      chunk = std::make_shared<Snapshot::Chunk>();
    }
  }
  if (!chunk->atoms.empty()) extra.push_back(std::move(chunk));
  if (extra.empty()) return;
  for (auto& snapshot : stack_)
    snapshot.chunks_.insert(snapshot.chunks_.end(), extra.begin(), extra.end());
  notify();
}

void History::dropSession(const std::string& sessionId) {
  thread_.check("dropSession");
  // Chunks are rebuilt once each, so snapshots that shared a chunk share its replacement.
  std::unordered_map<const Snapshot::Chunk*, Snapshot::ChunkPtr> rebuilt;
  bool changed = false;
  for (auto& snapshot : stack_) {
    std::vector<Snapshot::ChunkPtr> chunks;
    for (const auto& chunk : snapshot.chunks_) {
      // A new entry starts as null and stays null when no atom of the chunk is kept; such a chunk
      // is then left out of the snapshots.
      auto [it, inserted] = rebuilt.try_emplace(chunk.get());
      if (inserted) {
        bool touches =
            std::any_of(chunk->atoms.begin(), chunk->atoms.end(),
                        [&](const AtomPtr& atom) { return atom->session_id == sessionId; });
        if (!touches) {
          it->second = chunk;
        } else {
          auto kept = std::make_shared<Snapshot::Chunk>();
          for (std::size_t i = 0; i < chunk->atoms.size(); ++i) {
            if (chunk->atoms[i]->session_id == sessionId) continue;
            kept->atoms.push_back(chunk->atoms[i]);
            kept->positions.push_back(chunk->positions[i]);
          }
          if (!kept->atoms.empty()) it->second = std::move(kept);
          changed = true;
        }
      }
      if (it->second) chunks.push_back(it->second);
    }
    snapshot.chunks_ = std::move(chunks);
  }
  if (changed) notify();
}

}  // namespace store
