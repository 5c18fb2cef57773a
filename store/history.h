// The "history" store: the undo snapshots of the atom store and a cursor into them.
//
// A Snapshot is the state of every atom in the atom store and of its positions map. Atoms
// are immutable values behind shared pointers, so a snapshot holds pointers, never copies
// of atom text. The pointers are grouped in chunks of up to kChunkAtoms atoms, each chunk
// with the positions of its atoms; a push reuses every chunk of the previous snapshot whose
// atoms and positions are unchanged. Fifty snapshots of a large session thus cost about one
// state plus the atoms that actually changed.
//
// The history owns its snapshots; a Snapshot handed out (travel) is a cheap value that
// shares its chunks and stays valid however the history changes later. Interface thread
// only (checked at every mutator). Every change notifies subscribers once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "base/thread_check.h"
#include "model/types.h"
#include "store/types.h"

namespace store {

using AtomPtr = std::shared_ptr<const model::Atom>;
using PositionMap = std::unordered_map<std::string, Position>;

inline constexpr std::size_t HISTORY_LIMIT = 50;

class Snapshot {
 public:
  // Atoms in the store's order, and the positions map, rebuilt from the chunks.
  std::vector<AtomPtr> atoms() const;
  PositionMap positions() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  friend class History;
  static constexpr std::size_t kChunkAtoms = 32;
  struct Chunk {
    std::vector<AtomPtr> atoms;
    std::vector<std::optional<Position>> positions;  // one per atom
  };
  using ChunkPtr = std::shared_ptr<const Chunk>;

  std::vector<ChunkPtr> chunks_;
  // Positions whose id names no atom of the snapshot (a position set for an unknown id).
  std::vector<std::pair<std::string, Position>> loosePositions_;
};

class History : public base::Observable {
 public:
  // Discards every snapshot after the cursor, appends one of the given state, drops the
  // oldest beyond HISTORY_LIMIT and moves the cursor to the newest.
  void push(const std::vector<AtomPtr>& atoms, const PositionMap& positions);

  // step -1 (undo) or +1 (redo): moves the cursor and returns the snapshot there, or
  // returns nothing and leaves the cursor when that lies outside the stack.
  std::optional<Snapshot> travel(int step);

  // Atoms that enter the store from outside the undo timeline (a session opened, imported
  // or received from the extension) become part of every snapshot that holds no atom of
  // that id, so that undo and redo neither drop them from memory nor delete them from the
  // database.
  void adopt(const std::vector<AtomPtr>& atoms, const PositionMap& positions);

  // Removes the atoms of a deleted session from every snapshot: restoring them could only
  // fail, as their session row is gone.
  void dropSession(const std::string& sessionId);

  // The subset of `ids` that some snapshot in the stack holds.
  std::unordered_set<std::string> held(const std::unordered_set<std::string>& ids) const;

  int cursor() const { return cursor_; }
  std::size_t size() const { return stack_.size(); }
  bool canUndo() const { return cursor_ > 0; }
  bool canRedo() const { return cursor_ < static_cast<int>(stack_.size()) - 1; }
  const Snapshot& at(std::size_t index) const { return stack_.at(index); }

 private:
  template <typename Visit>
  void forEachUniqueChunk(Visit visit) const;

  std::vector<Snapshot> stack_;
  int cursor_ = -1;
  base::ThreadCheck thread_{"history"};
};

}  // namespace store
