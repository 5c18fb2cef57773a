/*
 * Runs the list derivation on small hand-made atom trees and compares ids, depths and parent sets.
 * One shared tree covers the session filter, noise, head mode and collapse, and a second one with
 * looping parent ids checks that every walk ends. Expected lists are in store order, which differs
 * from the order in which the tree is walked.
 */
#include "ui/canvas_lists.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui {
namespace {

store::AtomPtr atomOf(const std::string& id, std::optional<std::string> parent = std::nullopt,
                      bool noise = false, const std::string& session = "s1") {
  model::Atom a;
  a.id = id;
  a.parent_id = std::move(parent);
  a.noise = noise;
  a.session_id = session;
  return std::make_shared<const model::Atom>(std::move(a));
}

std::vector<std::string> idsOf(const std::vector<store::AtomPtr>& atoms) {
  std::vector<std::string> out;
  out.reserve(atoms.size());
  for (const auto& a : atoms) out.push_back(a->id);
  return out;
}

// root ─ a ─ a1 ─ a11
//      │    └ n (noise) ─ n1
//      └ b
// other (session s2)
const std::vector<store::AtomPtr>& tree() {
  // Built once and shared by the tests, which only read it. a11 is placed last, away from its
  // parent a1, so a result in walk order would not match: under head a the walk gives a1, a11, n,
  // n1, but the list must read a, a1, n, n1, a11.
  static const std::vector<store::AtomPtr> atoms{
      atomOf("root"),    atomOf("a", "root"),    atomOf("other", std::nullopt, false, "s2"),
      atomOf("a1", "a"), atomOf("n", "a", true), atomOf("b", "root"),
      atomOf("n1", "n"), atomOf("a11", "a1")};
  return atoms;
}

TEST(CanvasListsTest, ShownAtomsFollowTheSessionTheNoiseFilterHeadModeAndCollapse) {
  struct Case {
    const char* name;
    bool includeNoise;
    std::optional<std::string> head;
    std::unordered_set<std::string> collapsed;
    std::vector<std::string> session;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> all{"root", "a", "a1", "n", "b", "n1", "a11"};
  // n1 stays although its parent n is noise: the filter looks at each atom alone and does not
  // remove a branch.
  const std::vector<std::string> clean{"root", "a", "a1", "b", "n1", "a11"};
  // In the case with the noise head, n is marked and so is n1, but n is not among the session's
  // atoms, so n1 alone is shown. In the last case the missing head leaves collapse in force, so
  // root hides everything below it.
  const std::vector<Case> cases{
      {"the active session's atoms in store order", true, {}, {}, all, all},
      {"noise atoms left out, their children kept", false, {}, {}, clean, clean},
      {"collapse hides descendants, the collapsed atom stays",
       true,
       {},
       {"a"},
       all,
       {"root", "a", "b"}},
      {"nested collapse", true, {}, {"a", "a1"}, all, {"root", "a", "b"}},
      {"head mode shows the head's subtree, collapsed children included",
       true,
       "a",
       {"a", "a1"},
       all,
       {"a", "a1", "n", "n1", "a11"}},
      {"a noise head hidden by the filter still shows what hangs from it",
       false,
       "n",
       {},
       clean,
       {"n1"}},
      {"a head of another session is no head here", true, "other", {}, all, all},
      {"a head that was deleted is no head", true, "gone", {"root"}, all, {"root"}},
  };
  const std::optional<std::string> session = "s1";
  for (const Case& c : cases) {
    // The inputs are held by reference. Temporaries passed here live until the call has returned,
    // and the result keeps its own copies of the ids and shares ownership of the atoms.
    const auto lists = deriveCanvasLists({tree(), session, c.includeNoise, c.head, c.collapsed});
    EXPECT_EQ(idsOf(lists.sessionAtoms), c.session) << c.name;
    EXPECT_EQ(idsOf(lists.shownAtoms), c.shown) << c.name;
  }

  const std::optional<std::string> none;
  // No active session gives empty lists, not the atoms of all sessions.
  const auto empty = deriveCanvasLists({tree(), none, true, none, {}});
  EXPECT_TRUE(empty.sessionAtoms.empty());
  EXPECT_TRUE(empty.shownAtoms.empty());
}

TEST(CanvasListsTest, DepthAndChildrenCountWithinTheSessionAfterTheNoiseFilter) {
  const std::optional<std::string> session = "s1";
  const std::optional<std::string> none;
  // a is collapsed here, yet a1 and a11 must still have depths 2 and 3, since depth covers
  // sessionAtoms and not only the shown ones.
  const auto lists = deriveCanvasLists({tree(), session, false, none, {"a"}});
  const std::unordered_map<std::string, int> depth{{"root", 0}, {"a", 1},  {"a1", 2},
                                                   {"b", 1},    {"n1", 0}, {"a11", 3}};
  EXPECT_EQ(lists.depth, depth) << "n1's parent is filtered out: it counts as a root";
  // n is in the set although it is filtered out, because n1 still names it as its parent.
  EXPECT_EQ(lists.hasChildren, (std::unordered_set<std::string>{"root", "a", "a1", "n"}))
      << "a collapsed atom still has its children";
  EXPECT_FALSE(lists.head);

  EXPECT_EQ(deriveCanvasLists({tree(), session, true, std::optional<std::string>("a"), {}}).head,
            "a");
}

TEST(CanvasListsTest, CyclicParentsEndEveryWalk) {
  // x and y name each other; z hangs from y; w names itself.
  const std::vector<store::AtomPtr> atoms{atomOf("x", "y"), atomOf("y", "x"), atomOf("z", "y"),
                                          atomOf("w", "w")};
  const std::optional<std::string> session = "s1";
  const std::optional<std::string> none;
  const auto lists = deriveCanvasLists({atoms, session, true, none, {}});
  EXPECT_EQ(lists.depth.size(), 4u);
  // w is its own parent, so the climb stops at once with w alone on the path.
  EXPECT_EQ(lists.depth.at("w"), 0);
  // The walk from x meets x again above y: y counts as the root of the chain.
  EXPECT_EQ(lists.depth.at("y"), 0);
  EXPECT_EQ(lists.depth.at("x"), 1);
  // z is climbed last and finds y already numbered 0, so it takes 0 + 1 without going round the
  // loop.
  EXPECT_EQ(lists.depth.at("z"), 1);

  // Collapsed atoms are not marked beforehand, so the walk can come back to x and hide it as well.
  const auto collapsed = deriveCanvasLists({atoms, session, true, none, {"x"}});
  EXPECT_EQ(idsOf(collapsed.shownAtoms), (std::vector<std::string>{"w"}))
      << "x's descendants are y, z and, through the cycle, x itself";
  const auto headed =
      deriveCanvasLists({atoms, session, true, std::optional<std::string>("y"), {}});
  // The head y is marked before the walk, so meeting it again below x adds nothing and the walk
  // ends. w is not reachable from y and is left out.
  EXPECT_EQ(idsOf(headed.shownAtoms), (std::vector<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace ui
