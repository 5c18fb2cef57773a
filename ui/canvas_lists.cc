/*
 * Works out which atoms the canvas draws by filtering the store's atoms down to the active session
 * and then applying either head mode or collapse. Depths and the set of parents are taken from the
 * filtered list, before anything is hidden. Both modes share one walk over a parent-to-children
 * index and differ only in whether the atoms it reaches are kept or dropped.
 */
#include "ui/canvas_lists.h"

#include <algorithm>
#include <iterator>

namespace ui {

namespace {

// Each climb stops at an atom already numbered, so no atom is numbered twice and the total work
// grows with the list. The climb is a loop and not a recursion, so a long chain cannot exhaust the
// call stack.
std::unordered_map<std::string, int> depths(const std::vector<store::AtomPtr>& atoms) {
  std::unordered_map<std::string, const model::Atom*> byId;
  byId.reserve(atoms.size());
  for (const auto& atom : atoms) byId.emplace(atom->id, atom.get());
  std::unordered_map<std::string, int> out;
  out.reserve(atoms.size());
  std::vector<const model::Atom*> path;
  std::unordered_set<const model::Atom*> onPath;
  for (const auto& start : atoms) {
    if (out.contains(start->id)) continue;
    // Climb to an atom whose depth is known or whose parent is not in the list, or to the
    // one whose parent is already on the way up (a cycle), which counts as a root.
    path.clear();
    onPath.clear();
    int base = 0;
    for (const model::Atom* at = start.get();;) {
      path.push_back(at);
      onPath.insert(at);
      auto parent = at->parent_id ? byId.find(*at->parent_id) : byId.end();
      if (parent == byId.end() || onPath.contains(parent->second)) break;
      if (auto known = out.find(parent->second->id); known != out.end()) {
        base = known->second + 1;
        break;
      }
      at = parent->second;
    }
    // The path runs from the start up to the top, so it is numbered backwards: for a chain root,
    // a, a1 climbed from a1, root gets 0, a 1 and a1 2.
    for (auto it = path.rbegin(); it != path.rend(); ++it) out[(*it)->id] = base++;
  }
  return out;
}

}  // namespace

// The index holds raw pointers, so it must not outlive the atoms. A key may be a parent that is
// not in the list itself.
ChildIndex childIndex(const std::vector<store::AtomPtr>& atoms) {
  ChildIndex out;
  for (const auto& atom : atoms) {
    if (atom->parent_id) out[*atom->parent_id].push_back(atom.get());
  }
  return out;
}

std::vector<std::string> descendantsOf(const std::vector<std::string>& roots,
                                       const ChildIndex& children,
                                       std::unordered_set<std::string>& visited) {
  std::vector<std::string> out;
  std::vector<const std::string*> stack;
  auto pushChildren = [&](const std::string& id) {
    auto found = children.find(id);
    if (found == children.end()) return;
    // Pushed in reverse so that the first child is popped first.
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
      stack.push_back(&(*it)->id);
    }
  };
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pushChildren(*it);
  while (!stack.empty()) {
    // Refers to the string inside the atom and not to the stack's slot, so it stays valid after
    // the pop and the pushes below.
    const std::string& id = *stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    out.push_back(id);
    pushChildren(id);
  }
  return out;
}

CanvasLists deriveCanvasLists(const CanvasListInputs& in) {
  CanvasLists out;
  bool headInSession = false;
  if (in.activeSessionId) {
    for (const auto& atom : in.atoms) {
      if (atom->session_id != *in.activeSessionId) continue;
      // Tested before the noise filter, so a noise atom can be the head even when it is left out
      // of the list.
      if (in.headAtomId && atom->id == *in.headAtomId) headInSession = true;
      if (in.includeNoise || !atom->noise) out.sessionAtoms.push_back(atom);
    }
  }
  if (headInSession) out.head = in.headAtomId;
  out.depth = depths(out.sessionAtoms);
  for (const auto& atom : out.sessionAtoms) {
    if (atom->parent_id) out.hasChildren.insert(*atom->parent_id);
  }

  const bool anyCollapsed = !in.collapsedAtomIds.empty();
  if (!headInSession && !anyCollapsed) {
    out.shownAtoms = out.sessionAtoms;
    return out;
  }
  const ChildIndex children = childIndex(out.sessionAtoms);
  // The head's subtree is what stays; the collapsed atoms' descendants are what goes.
  std::unordered_set<std::string> marked;
  if (headInSession) {
    marked.insert(*in.headAtomId);
    descendantsOf({*in.headAtomId}, children, marked);
  } else {
    // The collapsed atoms are not put into marked, so each stays shown unless it descends from a
    // collapsed one.
    descendantsOf({in.collapsedAtomIds.begin(), in.collapsedAtomIds.end()}, children, marked);
  }
  // With a head the marked atoms stay, without one the unmarked do. Copying from sessionAtoms
  // keeps the store's order whatever order the walk took.
  std::copy_if(
      out.sessionAtoms.begin(), out.sessionAtoms.end(), std::back_inserter(out.shownAtoms),
      [&](const store::AtomPtr& atom) { return marked.contains(atom->id) == headInSession; });
  return out;
}

}  // namespace ui
