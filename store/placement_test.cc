/*
 * Checks the layout rules against positions worked out by hand. The larger test runs a table: a
 * case describes its batch as short specs, which fromSpec() turns into atoms, plus what is known
 * of the session around it, and the loop compares the whole result. The coordinates are whole
 * numbers, so comparing doubles for equality is exact.
 */
#include "store/placement.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace store {
namespace {

struct Case {
  const char* name;
  // Each atom as "id" or "id<parent".
  std::vector<std::string> batch;
  // An id named as a parent but absent here gives no position, which is how a shared parent
  // without one is tested.
  std::map<std::string, Position> outside;  // positions of atoms not in the batch
  bool sessionHasAtoms = false;
  std::optional<double> largestY;
  // In batch order, not in order of placing: in the case with "b<p" before "a1<a", b keeps the
  // second slot although a1 is placed before it.
  std::vector<Position> expected;
};

model::Atom fromSpec(const std::string& spec) {
  model::Atom a;
  auto split = spec.find('<');
  // Without "<", `split` is npos and substr takes the whole spec as the id.
  a.id = spec.substr(0, split);
  if (split != std::string::npos) a.parent_id = spec.substr(split + 1);
  a.session_id = "s";
  return a;
}

TEST(PlacementTest, LaysOutEachBatchAsTheCanvasExpects) {
  // In the case of a root with three children, g1 and g2 follow c1 down its column, at 190 + 130 =
  // 320 and 320 + 72 = 392.
  const std::vector<Case> cases{
      {"one atom in an empty session stands at the margin", {"a"}, {}, false, {}, {{60, 60}}},
      {"below the lowest placed atom, 130 and then 24 further down",
       {"a"},
       {},
       true,
       400,
       {{60, 554}}},
      {"a session with atoms but no positions still leaves the gap",
       {"a"},
       {},
       true,
       {},
       {{60, 84}}},
      {"leaves go into columns 310 apart",
       {"a", "b", "c"},
       {},
       false,
       {},
       {{60, 60}, {370, 60}, {680, 60}}},
      {"a root over its three children, one empty column after the group",
       {"root", "c1<root", "g1<c1", "g2<c1", "c2<root", "c3<root", "leaf"},
       {},
       false,
       {},
       {{370, 60}, {60, 190}, {60, 320}, {60, 392}, {370, 190}, {680, 190}, {1300, 60}}},
      {"leaves under an existing parent form a column 130 below it, 50 apart",
       {"a<p", "b<p", "c<p"},
       {{"p", {500, 200}}},
       true,
       200,
       {{500, 330}, {500, 380}, {500, 430}}},
      {"under an existing parent each root's subtree follows it in the column",
       {"a<p", "b<p", "a1<a", "c<p"},
       {{"p", {500, 200}}},
       true,
       200,
       {{500, 330}, {500, 452}, {500, 380}, {500, 502}}},
      {"a shared parent without a position places below the content",
       {"a<p", "b<p"},
       {},
       true,
       100,
       {{60, 254}, {370, 254}}},
      {"roots of different parents place below the content",
       {"a<p", "b<q"},
       {{"p", {500, 200}}, {"q", {900, 200}}},
       true,
       200,
       {{60, 354}, {370, 354}}},
      {"a cycle's first atom stands in as a root; a self-parent is a root",
       {"x<y", "y<x", "z<y", "self<self"},
       {},
       false,
       {},
       {{370, 60}, {370, 190}, {370, 320}, {60, 60}}},
  };
  for (const Case& c : cases) {
    std::vector<model::Atom> atoms;
    for (const auto& spec : c.batch) atoms.push_back(fromSpec(spec));
    std::vector<const model::Atom*> batch;
    // Pointers are taken in a second loop, once `atoms` has stopped growing; a push_back could
    // move the atoms they point to.
    for (const auto& a : atoms) batch.push_back(&a);
    Surroundings around;
    around.positionOf = [&](const std::string& id) -> std::optional<Position> {
      auto found = c.outside.find(id);
      if (found == c.outside.end()) return std::nullopt;
      return found->second;
    };
    around.sessionHasAtoms = c.sessionHasAtoms;
    around.largestY = c.largestY;
    EXPECT_EQ(layoutNewAtoms(batch, around), c.expected) << c.name;
  }
}

TEST(PlacementTest, ANewLastChildGoesRightOfTheRightmostChild) {
  EXPECT_EQ(nextChildPosition({100, 100}, {}), (Position{100, 230})) << "the first child";
  // The child without a position counts at 100, right of 50, so the new one goes to 100 + 310 =
  // 410.
  EXPECT_EQ(nextChildPosition({100, 100}, {Position{50, 230}, std::nullopt}), (Position{410, 230}))
      << "a child without a position counts at the parent's x";
  // The rightmost child is at -400, which gives -90; the parent's x of 0 plays no part once there
  // are placed children.
  EXPECT_EQ(nextChildPosition({0, 0}, {Position{-700, 130}, Position{-400, 130}}),
            (Position{-90, 130}));
}

}  // namespace
}  // namespace store
