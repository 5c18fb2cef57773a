// The "clipboard" store: copied atom subtrees for this run, and the entry armed to be
// pasted as a child of the next atom clicked. Separate from the desktop clipboard; memory
// only.
//
// Copying reads the atom store, which must outlive this store. The paste operations build
// new atom records and change no store: the caller adds, saves and snapshots them.
// Interface thread only (checked at every mutator); every change notifies subscribers once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "base/thread_check.h"
#include "model/types.h"
#include "store/atom_store.h"

namespace store {

struct ClipAtom {
  std::string title;
  std::string body;
  std::string raw_content;
  bool children_parsed = false;
  bool noise = false;
  bool relevant = false;
  bool unstructured = false;
  int depth = 0;                           // relative to the copied atom
  std::optional<std::size_t> parentIndex;  // within the entry; none for the copied atom
  double relX = 0;                         // position minus the copied atom's
  double relY = 0;

  bool operator==(const ClipAtom&) const = default;
};

struct ClipEntry {
  std::vector<ClipAtom> atoms;  // the copied atom, then its descendants breadth first
  std::string rootTitle;
  std::int64_t timestamp = 0;
};

class Clipboard : public base::Observable {
 public:
  explicit Clipboard(const AtomStore& atoms) : atoms_(atoms) {}

  const std::vector<ClipEntry>& entries() const { return entries_; }
  bool hasContent() const { return !entries_.empty(); }
  const std::optional<std::size_t>& pendingDropIndex() const { return pendingDropIndex_; }

  // Appends the atom and all its descendants; nothing for an unknown atom.
  void copy(const std::string& atomId);
  void remove(std::size_t index);
  void startDrop(std::size_t index);
  void cancelDrop();

  // The entry as new atoms with the copied atom a new root at (x, y); empty for an
  // unknown index.
  std::vector<model::Atom> buildPasteAtoms(std::size_t index, const std::string& sessionId,
                                           double x, double y) const;
  // The entry as new atoms with the copied atom a new last child of the target; empty for
  // an unknown index or target.
  std::vector<model::Atom> pasteAsChild(std::size_t index, const std::string& targetAtomId,
                                        const std::string& sessionId) const;

 private:
  std::vector<model::Atom> build(const ClipEntry& entry, const std::string& sessionId,
                                 const std::optional<std::string>& parentId, int baseDepth,
                                 double x, double y) const;

  const AtomStore& atoms_;
  std::vector<ClipEntry> entries_;
  std::optional<std::size_t> pendingDropIndex_;
  base::ThreadCheck thread_{"clipboard"};
};

}  // namespace store
