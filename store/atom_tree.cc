/*
 * Turns a flat list of atoms into visits in outline order. Parent ids are first resolved to
 * indexes, which sorts the atoms into roots and child lists; the roots are then walked, and after
 * them whatever is still unvisited, with one shared visited list that ends cycles.
 */
#include "store/atom_tree.h"

#include <string_view>
#include <unordered_map>

namespace store {

std::vector<TreeVisit> walkAtomTree(const std::vector<model::Atom>& atoms,
                                    const std::function<bool(const model::Atom&)>& keep) {
  std::unordered_map<std::string_view, std::size_t> byId;
  byId.reserve(atoms.size());
  // emplace keeps the first entry, so when an id occurs twice the children go to the earlier atom.
  for (std::size_t i = 0; i < atoms.size(); ++i) byId.emplace(atoms[i].id, i);

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::vector<std::size_t>> children(atoms.size());
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    std::size_t parent = kNone;
    if (atoms[i].parent_id) {
      auto found = byId.find(*atoms[i].parent_id);
      if (found != byId.end()) parent = found->second;
    }
    (parent == kNone ? roots : children[parent]).push_back(i);
  }

  std::vector<TreeVisit> visits;
  visits.reserve(atoms.size());
  std::vector<bool> visited(atoms.size(), false);
  // An explicit stack: a chain of thousands of atoms must not exhaust the call stack.
  std::vector<TreeVisit> stack;
  auto walkFrom = [&](std::size_t start) {
    stack.push_back({start, 0});
    while (!stack.empty()) {
      const TreeVisit at = stack.back();
      stack.pop_back();
      if (visited[at.index]) continue;
      visited[at.index] = true;
      const bool kept = !keep || keep(atoms[at.index]);
      if (kept) visits.push_back(at);
      // An atom left out hands its own depth on: with a root at 0 and its child dropped, the
      // grandchild gets 1.
      const int childDepth = kept ? at.depth + 1 : at.depth;
      const auto& list = children[at.index];
      // Pushed in reverse so that the first child is popped first.
      for (auto child = list.rbegin(); child != list.rend(); ++child) {
        if (!visited[*child]) stack.push_back({*child, childDepth});
      }
    }
  };
  for (std::size_t root : roots) walkFrom(root);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!visited[i]) walkFrom(i);
  }
  return visits;
}

}  // namespace store
