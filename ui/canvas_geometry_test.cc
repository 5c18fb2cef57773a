/*
 * Checks the canvas arithmetic by handing each function plain positions, frames and scrolls and
 * comparing the numbers it returns. Atoms come from two small helpers, and card heights are passed
 * in as a map, so nothing has to be drawn. Several tests chain functions the way a gesture would:
 * the box from fitBox goes into fitScroll, the grab offset into dragPosition, the subtree's
 * members into dropPositions. Sizes such as 260, 800 and 48 are written as literals, so changing
 * the matching constant makes these tests fail.
 */
#include "ui/canvas_geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui {
namespace {

using store::Position;
using store::PositionMap;

// The parent id is stored unchecked, so a test can name a parent that is in no list, as "orphan"
// does below. An AtomPtr points to a const atom, so the fields are filled in before it is made.
store::AtomPtr atomOf(const std::string& id, std::optional<std::string> parent = std::nullopt) {
  model::Atom a;
  a.id = id;
  a.title = "Title " + id;
  a.parent_id = std::move(parent);
  a.session_id = "s1";
  return std::make_shared<const model::Atom>(std::move(a));
}

std::vector<store::AtomPtr> atomsOf(const std::vector<std::string>& ids) {
  std::vector<store::AtomPtr> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(atomOf(id));
  return out;
}

// With atoms present, each origin coordinate is 800 minus the smallest of 0 and the atoms'
// coordinates, so it grows for negative positions and never drops below 800. The size is origin +
// farthest card edge + 800, raised to the least size if smaller.
TEST(CanvasGeometryTest, TheFieldGrowsAroundTheAtomsWithTheOriginKeptAtLeastAMarginInside) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    PositionMap positions;
    FieldFrame expected;
  };
  // In the fourth case a at x = -500 moves the origin to 1300 and b's right edge is 60 + 260 =
  // 320, giving 2420, just over the least width; the height would be 830 + 110 + 800 = 1740 and is
  // raised to 1800. In the last case the card's right edge is -4740, but the edge counts as at
  // least 0, so the width is 6600.
  const std::vector<Case> cases{
      {"no atoms", {}, {}, {800, 600, 2400, 1800}},
      {"a first atom at (60, 60)", {"a"}, {{"a", {60, 60}}}, {800, 800, 2400, 1800}},
      {"an atom without a position counts at (0, 0)", {"a"}, {}, {800, 800, 2400, 1800}},
      {"an atom left of and above everything",
       {"a", "b"},
       {{"a", {-500, -30}}, {"b", {60, 60}}},
       {1300, 830, 1300 + 320 + 800, 1800}},
      {"atoms far right and down widen the field by card and margin",
       {"a", "b"},
       {{"a", {60, 60}}, {"b", {3000, 2000}}},
       {800, 800, 800 + 3260 + 800, 800 + 2050 + 800}},
      {"everything far left keeps the right edge at the origin",
       {"a"},
       {{"a", {-5000, 0}}},
       {5800, 800, 5800 + 0 + 800, 1800}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldFrame(atomsOf(c.ids), c.positions), c.expected) << c.name;
  }
}

TEST(CanvasGeometryTest, ScrollsForTheOriginTheOpeningAndTheFit) {
  const FieldFrame before{800, 800, 2400, 1800};
  const FieldFrame after{1300, 800, 2400, 1800};
  // The origin moves 500 field units, which are 500 × 0.8 = 400 scrolled pixels; moving it back
  // must give the opposite sign.
  EXPECT_EQ(originShift(before, after, 0.8), (Point{400, 0}));
  EXPECT_EQ(originShift(after, before, 1), (Point{-500, 0}));
  // The inset is in view pixels and is not scaled: 800 × 1 - 48 = 752 here, and 800 × 0.5 - 48 =
  // 352 for the empty frame below.
  EXPECT_EQ(openingScroll(before, 1), (Point{752, 752}));
  EXPECT_EQ(openingScroll(FieldFrame{}, 0.5), (Point{352, 252}));

  // The fit: the box of the top-level atoms, each 260 by 80, centred at zoom 0.8.
  const std::vector<store::AtomPtr> atoms{atomOf("r1"), atomOf("r2"), atomOf("kid", "r1"),
                                          atomOf("loose")};
  const std::unordered_map<std::string, int> depth{{"r1", 0}, {"r2", 0}, {"kid", 1}, {"loose", 0}};
  const PositionMap positions{{"r1", {60, 60}}, {"r2", {680, 100}}, {"kid", {5000, 5000}}};
  // r1 spans 60 to 320 across and r2 680 to 940, so the box reaches from r1's left edge to r2's
  // right edge at 940 and down to 100 + 80 = 180.
  const auto box = fitBox(atoms, depth, positions);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (Box{60, 60, 940, 180})) << "the child and the root without a position count not";
  // The box's centre (500, 120) is moved by the origin, scaled, and then half the view is taken
  // off, which gives a scroll of (540, 436).
  EXPECT_EQ(fitScroll(*box, FieldFrame{800, 800, 2400, 1800}, {1000, 600}),
            (Point{(500 + 800) * 0.8 - 500, (120 + 800) * 0.8 - 300}));

  // Without top-level atoms every atom counts; without positions there is no box.
  const std::unordered_map<std::string, int> deep{{"r1", 1}, {"kid", 2}};
  // No atom here has depth 0, so kid joins the box and stretches it to 5000 + 260 and 5000 + 80.
  EXPECT_EQ(fitBox({atoms[0], atoms[2]}, deep, positions), (Box{60, 60, 5260, 5080}));
  // "loose" is top-level but has no position. It must not count at (0, 0) as it would in
  // fieldFrame, so there is no box at all.
  EXPECT_FALSE(fitBox({atoms[3]}, depth, positions));
  EXPECT_FALSE(fitBox({}, depth, positions));
}

TEST(CanvasGeometryTest, WheelStepsStopAtTheBoundsAndKeepThePointUnderThePointer) {
  // Down from 1 to the lower bound: 0.08 a step, then nothing.
  double zoom = 1;
  int steps = 0;
  // The loop ends only because wheelZoom returns nothing once the zoom is at its bound; a change
  // reported there would keep it running forever.
  while (auto change = wheelZoom(zoom, 120, {0, 0}, {0, 0})) {
    EXPECT_NEAR(change->zoom, std::max(0.15, zoom - 0.08), 1e-9);
    zoom = change->zoom;
    ++steps;
  }
  // An exact comparison works here because the last step is held at the bound itself, while the
  // steps before it carry rounding error and are compared with a tolerance.
  EXPECT_EQ(zoom, 0.15);
  EXPECT_EQ(steps, 11) << "1 - 10 × 0.08 = 0.2, then held at 0.15";
  // Up, with a horizontal or zero movement counting as up too, to at most 2.
  EXPECT_NEAR(wheelZoom(1, 0, {0, 0}, {0, 0})->zoom, 1.08, 1e-9);
  EXPECT_NEAR(wheelZoom(1, -3, {0, 0}, {0, 0})->zoom, 1.08, 1e-9);
  // 1.95 + 0.08 = 2.03 is held at 2, which still is a change; only the next step up reports
  // nothing.
  EXPECT_EQ(wheelZoom(1.95, -1, {0, 0}, {0, 0})->zoom, 2);
  EXPECT_FALSE(wheelZoom(2, -1, {0, 0}, {0, 0}));

  // The field point under the pointer before the step is under it after.
  const Point pointer{300, 200};
  const Point scroll{900, 700};
  // The pointer is over field point (1200, 900). At zoom 0.92 that point lies at (1104, 828), so
  // the scroll has to become (804, 628) to leave it under (300, 200).
  const auto change = wheelZoom(1, 1, pointer, scroll);
  ASSERT_TRUE(change);
  EXPECT_NEAR((scroll.x + pointer.x) / 1, (change->scroll.x + pointer.x) / change->zoom, 1e-9);
  EXPECT_NEAR((scroll.y + pointer.y) / 1, (change->scroll.y + pointer.y) / change->zoom, 1e-9);
}

TEST(CanvasGeometryTest, ADragFollowsThePointerFromWhereTheCardWasGrabbed) {
  const FieldFrame frame{800, 800, 2400, 1800};
  const double zoom = 0.5;
  const Point scroll{100, 50};
  const Point press{250, 300};
  const Position card{60, 60};
  // The card's slot (860, 860) is drawn at (430, 430) and the pointer is at (350, 350) in the
  // scaled field, so the grab is (-80, -80). It is in scaled pixels, so dragPosition must subtract
  // it before dividing by the zoom.
  const Point grab = grabOffset(press, scroll, card, frame, zoom);
  EXPECT_EQ(grab, (Point{250 + 100 - 860 * 0.5, 300 + 50 - 860 * 0.5}));
  EXPECT_EQ(dragPosition(press, scroll, grab, frame, zoom), card) << "not moved, not displaced";
  // 10 by 20 view pixels at zoom 0.5 are 20 by 40 field units.
  EXPECT_EQ(dragPosition({260, 320}, scroll, grab, frame, zoom), (Position{80, 100}));
  // A scroll during the drag moves the card with the field under the pointer.
  EXPECT_EQ(dragPosition(press, {110, 50}, grab, frame, zoom), (Position{80, 60}));

  struct Move {
    Point to;
    bool drags;
    bool breaksLongPress;
  };
  const Point start{100, 100};
  // The distance is measured in a straight line: (3, 4) is exactly 5 and (4, 4) about 5.66. At
  // exactly 5 the two rules differ, since a drag starts there but a long press survives.
  for (const Move& m : std::vector<Move>{{{104, 100}, false, false},
                                         {{105, 100}, true, false},
                                         {{103, 104}, true, false},
                                         {{104, 104}, true, true},
                                         {{100, 94}, true, true}}) {
    EXPECT_EQ(passesDragThreshold(start, m.to), m.drags) << m.to.x << "," << m.to.y;
    EXPECT_EQ(breaksLongPress(start, m.to), m.breaksLongPress) << m.to.x << "," << m.to.y;
  }
}

TEST(CanvasGeometryTest, ASubtreeDragTakesTheDescendantsWithTheirOffsetsAndStoresThemAfterTheAtom) {
  // root ─ a ─ a1
  //      └ b ─ x ─ y   (c is no descendant; y has no position)
  const std::vector<store::AtomPtr> atoms{
      atomOf("root"),    atomOf("a", "root"), atomOf("c"),     atomOf("b", "root"),
      atomOf("a1", "a"), atomOf("x", "b"),    atomOf("y", "x")};
  // y is left out on purpose: it counts at (0, 0), so its offset from root is (-100, -100).
  const PositionMap positions{{"root", {100, 100}},
                              {"a", {50, 230}},
                              {"b", {400, 230}},
                              {"a1", {50, 302}},
                              {"x", {400, 360}}};
  // a1 comes before b although b stands earlier in the list, because a's whole branch is walked
  // before the next child of root.
  const auto members = subtreeMembers("root", atoms, positions);
  const std::vector<DragMember> expected{{"a", {-50, 130}},
                                         {"a1", {-50, 202}},
                                         {"b", {300, 130}},
                                         {"x", {300, 260}},
                                         {"y", {-100, -100}}};
  EXPECT_EQ(members, expected) << "depth first, children in list order, each once, missing at 0";
  EXPECT_TRUE(subtreeMembers("a1", atoms, positions).empty());

  // Offsets are added to the drop point, so a lands at (-500 - 50, 0 + 130). y gets a stored
  // position too, although it had none before.
  const auto drops = dropPositions("root", {-500, 0}, members);
  ASSERT_EQ(drops.size(), 6u);
  EXPECT_EQ(drops[0].id, "root");
  EXPECT_EQ(drops[1].id, "a");
  EXPECT_EQ((Position{drops[1].x, drops[1].y}), (Position{-550, 130}));
  EXPECT_EQ(drops[5].id, "y");
  EXPECT_EQ((Position{drops[5].x, drops[5].y}), (Position{-600, -100}));
}

TEST(CanvasGeometryTest, LinesJoinShownCardsByTheirDrawnHeights) {
  const FieldFrame frame{800, 800, 2400, 1800};
  const std::vector<store::AtomPtr> shown{atomOf("p"), atomOf("a", "p"), atomOf("b", "p"),
                                          atomOf("orphan", "hidden")};
  const PositionMap positions{{"p", {0, 0}}, {"a", {-100, 130}}, {"b", {300, 130}}};
  const HeightMap heights{{"p", 64}};
  // p's card starts at (800, 800), so its bottom centre is (800 + 130, 800 + 64). a's top centre
  // is (700 + 130, 930), which needs no height of a's own.
  const auto lines = parentLines(shown, positions, heights, frame);
  ASSERT_EQ(lines.size(), 2u) << "no line to a parent that is not shown";
  EXPECT_EQ(lines[0], (ParentLine{"p", "a", {{930, 864}, {830, 930}}}));
  EXPECT_EQ(lines[1].line, (Segment{{930, 864}, {1230, 930}}));
  EXPECT_EQ(parentLines(shown, positions, {}, frame)[0].line.from, (Point{930, 850}))
      << "a card not drawn yet counts 50 high";

  const std::vector<store::SkiaLink> links{{"l1", "a", "b", "s1", "why"},
                                           {"l2", "b", "p", "s1", std::nullopt},
                                           {"l3", "a", "hidden", "s1", std::nullopt}};
  const HeightMap drawn{{"a", 40}};
  // a is drawn 40 high and has its centre at y = 930 + 20 = 950; b falls back to 50 and has it at
  // 955, which puts the middle at 952.5.
  const auto linked = linkLines(links, shown, positions, drawn, frame);
  ASSERT_EQ(linked.size(), 2u) << "a link with a hidden end is not drawn";
  EXPECT_EQ(linked[0], (LinkLine{"l1", "a", "b", {{830, 950}, {1230, 955}}, {1030, 952.5}, true}));
  EXPECT_FALSE(linked[1].hasNote);
  EXPECT_EQ(linked[1].line, (Segment{{1230, 955}, {930, 825}}));

  // Scroll and pointer are added first and then divided by the zoom: (300 + 100) / 0.5 = 800. The
  // origin is not taken off, as the lines are measured from the field's corner too.
  EXPECT_EQ(rubberBandEnd({100, 50}, {300, 150}, 0.5), (Point{800, 400}));
}

TEST(CanvasGeometryTest, ThePopoverGoesAboveTheClickUnlessTooHighAndStaysInTheWindow) {
  struct Case {
    Point click;
    double windowWidth;
    Point expected;
  };
  // The popover is centred on the click, 120 to each side. A click at y = 188 leaves exactly the
  // margin of 8 and stays above; 187 would leave 7, so it goes to 187 + 16 = 203. On the right the
  // limit is 1200 - 240 - 8 = 952. A window of 200 is narrower than the popover, and there the
  // left margin wins over the right.
  const std::vector<Case> cases{
      {{500, 400}, 1200, {380, 220}},  {{500, 188}, 1200, {380, 8}},
      {{500, 187}, 1200, {380, 203}},  {{50, 400}, 1200, {8, 220}},
      {{1180, 400}, 1200, {952, 220}}, {{100, 400}, 200, {8, 220}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popoverPlace(c.click, c.windowWidth), c.expected) << c.click.x << "," << c.click.y;
  }
}

TEST(CanvasGeometryTest, TheHeadBarCutsTitlesAndStaysOnTheField) {
  const FieldFrame frame{800, 800, 2400, 1800};
  EXPECT_EQ(headBarTitle("Exactly twenty-two ch."), "Exactly twenty-two ch.");
  EXPECT_EQ(headBarTitle("Twenty-three characters"), "Twenty-three character…");
  // The text has 23 characters in 35 UTF-8 bytes. A cut at 22 bytes would split the é that ends
  // the second word.
  EXPECT_EQ(headBarTitle("Ünïcödé ünïcödé ünïcödé"), "Ünïcödé ünïcödé ünïcöd…")
      << "characters, not bytes";

  const auto bar = headBar(Position{100, 200}, {"Root", "A title longer than twenty-two"}, frame);
  ASSERT_TRUE(bar);
  // The bar shares the card's left edge, 800 + 100, and its top is 800 + 200 - 28 = 972.
  EXPECT_EQ(bar->at, (Point{900, 972}));
  EXPECT_EQ(bar->width, 260);
  EXPECT_EQ(bar->titles, (std::vector<std::string>{"Root", "A title longer than tw…"}));
  EXPECT_EQ(headBar(std::nullopt, {"Root"}, frame)->at, (Point{860, 832}))
      << "a head without a position stands at (60, 60)";
  // The card's top is at 10 in the field, so the bar would stand at -18; it is held at 6.
  EXPECT_EQ(headBar(Position{0, -790}, {"Root"}, frame)->at.y, 6) << "never above the field's top";
  EXPECT_FALSE(headBar(Position{0, 0}, {}, frame));
}

TEST(CanvasGeometryTest, SmoothScrollsAndTheFlash) {
  const FieldFrame frame{800, 800, 2400, 1800};
  // The card's centre is at x = 800 + 100 + 130 = 1030 and its top at y = 1000. Half the view's
  // width and the inset of 60 are view pixels, so they come off after scaling.
  EXPECT_EQ(headScroll({100, 200}, frame, 0.5, 1000), (Point{(1030) * 0.5 - 500, 1000 * 0.5 - 60}));
  // Here the height counts as well: 1000 plus half of 50 is 1025.
  EXPECT_EQ(insertedScroll({100, 200}, frame, 2, {1000, 600}),
            (Point{1030 * 2 - 500, 1025 * 2 - 300}));
  EXPECT_EQ(flashSchedule({"root", "mid", "target"}),
            (std::vector<Flash>{{"root", 0}, {"mid", 65}, {"target", 130}}));
}

}  // namespace
}  // namespace ui
