#include "ui/canvas_relayout.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {
namespace {

using store::Position;

store::AtomPtr atomOf(const std::string& id, std::optional<std::string> parent = std::nullopt,
                      const std::string& session = "s1", bool noise = false) {
  model::Atom a;
  a.id = id;
  a.parent_id = std::move(parent);
  a.session_id = session;
  a.noise = noise;
  return std::make_shared<const model::Atom>(std::move(a));
}

using Moves = std::map<std::string, Position>;

Moves movesOf(const std::vector<store::AtomStore::PositionUpdate>& updates) {
  Moves out;
  for (const auto& u : updates) out[u.id] = {u.x, u.y};
  return out;
}

std::vector<std::string> orderOf(const std::vector<store::AtomStore::PositionUpdate>& updates) {
  std::vector<std::string> out;
  out.reserve(updates.size());
  for (const auto& u : updates) out.push_back(u.id);
  return out;
}

// P at (60, 60) with three new children placed 50 apart by the store; its later sibling Q
// (with a child) below it, an earlier sibling above; another session's root at the same y.
class RelayoutTest : public ::testing::Test {
 protected:
  std::vector<store::AtomPtr> atoms{atomOf("above"),
                                    atomOf("P"),
                                    atomOf("Q"),
                                    atomOf("q1", "Q"),
                                    atomOf("c1", "P"),
                                    atomOf("c2", "P"),
                                    atomOf("c3", "P"),
                                    atomOf("k", "c2"),
                                    atomOf("noisy", "P", "s1", true),
                                    atomOf("elsewhere", std::nullopt, "s2")};
  store::PositionMap positions{{"above", {60, -100}},   {"P", {60, 60}},   {"Q", {60, 250}},
                               {"q1", {60, 380}},       {"c1", {60, 190}}, {"c2", {60, 240}},
                               {"c3", {60, 290}},       {"k", {60, 320}},  {"noisy", {900, 900}},
                               {"elsewhere", {60, 250}}};
  std::unordered_set<std::string> clusters;
  HeightMap heights;

  std::vector<store::AtomStore::PositionUpdate> relayout(const std::string& parent) {
    return relayoutChildren({parent, atoms, positions, clusters, heights});
  }
};

TEST_F(RelayoutTest, ChildrenStackByTheirDrawnHeightsAndLaterSiblingsMakeRoom) {
  heights = {{"c1", 64}, {"c2", 80}, {"k", 30}};
  const auto updates = relayout("P");
  const Moves moves = movesOf(updates);
  // c1 at 190 (130 below P), drawn 64 high: c2 at 190 + 64 + 15 = 269, moved down 29, and its
  // child k with it to 349; c2's subtree ends at k's bottom 379, so c3 at 394; c3 is not
  // drawn (40): the column ends at 434 + 15 = 449.
  EXPECT_EQ(moves.at("c1"), (Position{60, 190}));
  EXPECT_EQ(moves.at("c2"), (Position{60, 269}));
  EXPECT_EQ(moves.at("k"), (Position{60, 349}));
  EXPECT_EQ(moves.at("c3"), (Position{60, 394}));
  // Q, the first later sibling, at 250: pushed by 449 - 250 with its child.
  EXPECT_EQ(moves.at("Q"), (Position{60, 449}));
  EXPECT_EQ(moves.at("q1"), (Position{60, 579}));
  EXPECT_FALSE(moves.contains("above")) << "siblings above the atom stay";
  EXPECT_FALSE(moves.contains("elsewhere")) << "another session's atoms never move";
  EXPECT_FALSE(moves.contains("noisy")) << "noise children stay where they are";
  EXPECT_EQ(orderOf(updates), (std::vector<std::string>{"c1", "c2", "k", "c3", "Q", "q1"}));
}

TEST_F(RelayoutTest, TheNextChildFollowsADrawnHeightPlusTheGap) {
  // Placed 50 apart by the store, drawn 64 high: re-stacked 79 apart.
  heights = {{"c1", 64}, {"c2", 64}, {"c3", 64}, {"k", 10}};
  positions.erase("k");
  const Moves moves = movesOf(relayout("P"));
  EXPECT_EQ(moves.at("c1").y, 190);
  EXPECT_EQ(moves.at("c2").y, 269);
  EXPECT_EQ(moves.at("c3").y, 348);
  EXPECT_FALSE(moves.contains("k")) << "a descendant without a position is not moved";
}

TEST_F(RelayoutTest, ChildrenGoInOrderOfTheirYAndMayMoveUp) {
  positions["c1"] = {500, 700};
  positions["c3"] = {-40, 100};
  positions["Q"] = {60, 2000};
  const auto updates = relayout("P");
  const Moves moves = movesOf(updates);
  // c3 (y 100) first, then c2 (240), then c1 (700), each 40 high when not drawn.
  EXPECT_EQ(moves.at("c3"), (Position{60, 190}));
  EXPECT_EQ(moves.at("c2"), (Position{60, 245}));
  EXPECT_EQ(moves.at("k"), (Position{60, 325})) << "moved up with its parent, by 5";
  EXPECT_EQ(moves.at("c1"), (Position{60, 380}));
  EXPECT_FALSE(moves.contains("Q")) << "a later sibling far enough down stays";
}

TEST_F(RelayoutTest, AClusterParentGetsACentredRow) {
  clusters = {"P"};
  const auto updates = relayout("P");
  EXPECT_EQ(orderOf(updates), (std::vector<std::string>{"c1", "c2", "c3"}));
  const Moves moves = movesOf(updates);
  EXPECT_EQ(moves.at("c1"), (Position{-220, 190}));
  EXPECT_EQ(moves.at("c2"), (Position{60, 190}));
  EXPECT_EQ(moves.at("c3"), (Position{340, 190}));
}

TEST_F(RelayoutTest, NothingMovesWithoutAPositionOrChildren) {
  EXPECT_TRUE(relayout("c3").empty()) << "no children";
  positions.erase("P");
  EXPECT_TRUE(relayout("P").empty()) << "no position";
  EXPECT_TRUE(relayout("unknown").empty());
}

TEST_F(RelayoutTest, AnAtomInACycleWithItsChildIsNeverMovedAsADescendant) {
  // P names its own child c1 as parent: c1's subtree leads back to P.
  atoms[1] = atomOf("P", "c1");
  const Moves moves = movesOf(relayout("P"));
  EXPECT_FALSE(moves.contains("P"));
  EXPECT_EQ(moves.at("c1").y, 190);
  EXPECT_EQ(moves.at("c2").y, 245);
  EXPECT_EQ(moves.at("c3").y, 380);
  EXPECT_FALSE(moves.contains("Q")) << "P is no root now: Q is no sibling of it";
}

}  // namespace
}  // namespace ui
