#include "ui/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace ui {
namespace {

using store::Position;

TEST(LayoutTest, ChildrenGoIntoACentredRowOrAColumnUnderTheirParent) {
  struct Case {
    const char* name;
    Position parent;
    std::size_t count;
    ChildLayout layout;
    std::vector<Position> expected;
  };
  const std::vector<Case> cases{
      {"three in a cluster, 280 apart",
       {500, 200},
       3,
       ChildLayout::kCluster,
       {{220, 330}, {500, 330}, {780, 330}}},
      {"four in a cluster, centred between the middle two",
       {500, 200},
       4,
       ChildLayout::kCluster,
       {{80, 330}, {360, 330}, {640, 330}, {920, 330}}},
      {"one in a cluster stands right under the parent",
       {-40, 0},
       1,
       ChildLayout::kCluster,
       {{-40, 130}}},
      {"three in a column, 72 apart",
       {500, 200},
       3,
       ChildLayout::kColumn,
       {{500, 330}, {500, 402}, {500, 474}}},
      {"no children", {500, 200}, 0, ChildLayout::kCluster, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(childPositions(c.parent, c.count, c.layout), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ui
