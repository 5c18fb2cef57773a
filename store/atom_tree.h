// The tree of a session's atoms as the files that show it (canvas, outline) walk it: the
// roots in list order, each followed depth first by its children in list order.
//
// A root is an atom without a parent or whose parent is not in the list. Atoms that no
// root reaches (a cycle of parent ids from an edited file) are walked from the first of
// them in list order, so every atom is visited exactly once. Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "model/types.h"

namespace store {

struct TreeVisit {
  std::size_t index;  // into the list given
  int depth;          // 0 for a root
};

// Every atom of `atoms` once, in outline order. Atoms for which `keep` is false are left
// out, and their children take their place and depth.
std::vector<TreeVisit> walkAtomTree(const std::vector<model::Atom>& atoms,
                                    const std::function<bool(const model::Atom&)>& keep = {});

}  // namespace store
