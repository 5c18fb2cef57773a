/*
 * Drives a Canvas over real stores and a recording page, and checks the requests the page gets,
 * the field's geometry, and what ends up in the stores, the undo history and the database. A test
 * changes a store or calls the canvas, lets the loop pass with turn(), then compares takeLog()
 * with the expected lines. The log and the canvas's zoom carry over from step to step, so many
 * tests empty the log first and work at the 0.8 that the first fit leaves. Work that runs beyond
 * one turn is awaited with canvas.idle(), and rows are read after settle().
 */
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "store/stores_testing.h"

namespace ui {
namespace {

using store::Position;

// The page as the canvas sees it: drawings answered at once (or held until released), and
// every request written down as a line.
class RecordingSurface final : public CanvasSurface {
 public:
  // Logs the request before it looks at hold, so a test sees that a drawing was asked for even
  // while the answer is kept back.
  base::Task<Viewport> drawn() override {
    log.push_back("drawn");
    if (!hold) return base::ready(view);
    held.emplace_back();
    // The lambda captures nothing and takes the OneShot as a parameter, because the lambda object
    // is gone when the coroutine resumes while parameters live in its frame. The copy shares its
    // result with the one in held, which is how release() reaches the waiter.
    return [](base::OneShot<Viewport> done) -> base::Task<Viewport> {
      co_return co_await done;
    }(held.back());
  }
  void scrollTo(Point scroll, bool smooth) override {
    log.push_back(std::string(smooth ? "smooth " : "scroll ") + text(scroll));
  }
  void scrollBy(Point delta) override { log.push_back("by " + text(delta)); }
  void flash(std::vector<Flash> schedule) override {
    std::string line = "flash";
    for (const auto& f : schedule) line += " " + f.atomId + "@" + std::to_string(f.delayMs);
    log.push_back(line);
  }
  void vibrate(int ms) override { log.push_back("vibrate " + std::to_string(ms)); }

  // Answers the held drawings with the view as it is now. It leaves hold set, so a later drawn()
  // waits again until the next release.
  void release() {
    for (auto& done : held) done.setValue(view);
    held.clear();
  }
  // Prints a number without trailing zeros: 752 becomes "752.000000", then "752.", then "752".
  // std::to_string keeps six decimals, so tiny floating-point differences vanish when both sides
  // of a comparison go through here.
  static std::string text(Point p) {
    auto number = [](double v) {
      std::string s = std::to_string(v);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s;
    };
    return number(p.x) + "," + number(p.y);
  }

  // The scroll position, then the size of the visible part. The expected scrolls in the tests
  // follow from the 1000 by 600: half of it, 500 by 300, is subtracted to centre something.
  Viewport view{{0, 0}, {1000, 600}};
  bool hold = false;
  std::vector<base::OneShot<Viewport>> held;
  std::vector<std::string> log;
};

// The settings store's change notification, which the test raises itself.
struct SettingsChanges : base::Observable {
  using Observable::notify;
};

// The base fixture with a canvas whose active session exists only in the session store. Tests that
// need atoms saved to the database use the derived fixture, whose session has a row.
class CanvasTest : public store::StoresFixture {
 protected:
  // Creating the session already makes the canvas ask things of the page, so the log is emptied to
  // let each test start from nothing.
  CanvasTest() {
    sessions.createSession("Session s1");
    turn();
    surface.log.clear();
  }
  // The held drawings are answered first: idle() waits for the canvas's running work, which could
  // itself be waiting for a drawing.
  void TearDown() override {
    surface.release();
    run(canvas.idle());
    settle();
  }

  // Lets one turn of the interface loop pass, so the canvas follows the stores.
  void turn() {
    // The coroutine ends only when the loop has run the posted callback. The tests count on the
    // canvas having followed earlier store changes by then.
    run([]() -> base::Task<void> {
      base::OneShot<> passed;
      base::post([passed]() mutable { passed.setValue(); });
      co_await passed;
    }());
  }
  // Hands out the lines and leaves the log empty, so each call returns only what was requested
  // since the one before.
  std::vector<std::string> takeLog() { return std::exchange(surface.log, {}); }

  model::Settings settings;
  SettingsChanges settingsChanges;
  ViewState view{atoms, expansions};
  RecordingSurface surface;
  // Declared last because it is built from references to the members above; it is therefore also
  // destroyed before them.
  Canvas canvas{
      {settings, settingsChanges, db, sessions, links, atoms, expansions, clipboard, view},
      surface};
};

// The session store draws ids; the fixture's stored session is "s1".
class CanvasOnS1Test : public CanvasTest {
 protected:
  // Adding the session makes it the active one in place of the session the base constructor
  // created, and the requests caused by that switch are dropped from the log as well.
  CanvasOnS1Test() {
    store::Session s1;
    s1.id = "s1";
    s1.title = "Session s1";
    sessions.addExistingSession(s1);
    turn();
    surface.log.clear();
  }
};

// ---- the field, the opening and the first fit ---------------------------------------

TEST_F(CanvasOnS1Test, AnEmptySessionShowsTheEmptyStateOnTheLeastField) {
  // The frame is the origin's x and y within the field, then the field's width and height. An atom
  // at (x, y) is drawn at origin plus (x, y), before zoom.
  EXPECT_EQ(canvas.frame(), (FieldFrame{800, 600, 2400, 1800}));
  EXPECT_TRUE(canvas.showsEmptyState());
  EXPECT_FALSE(canvas.showsField());
  // The three flags are, in order, noise shown, the loading dots, and the input bar's request
  // running; this test turns each of them over once.
  canvas.setShellFlags({true, true, false});
  turn();
  EXPECT_TRUE(canvas.showsField()) << "the loading dots stand on the field";
  EXPECT_FALSE(canvas.showsEmptyState());
  canvas.setShellFlags({true, false, true});
  turn();
  EXPECT_FALSE(canvas.showsEmptyState()) << "nor while the input bar's request runs";

  // All atoms noise, noise filtered: empty again.
  auto noisy = atom("n");
  // The atom is in the store but filtered out once the first flag is false, so the empty state
  // must depend on the shown atoms and not on the stored ones.
  noisy.noise = true;
  atoms.addAtoms({placed(noisy, 60, 60)});
  canvas.setShellFlags({false, false, false});
  turn();
  EXPECT_TRUE(canvas.showsEmptyState());
}

TEST_F(CanvasOnS1Test, OpeningASessionScrollsToItsOriginAndItsFirstAtomsAreFittedOnce) {
  EXPECT_TRUE(canvas.firstFitPending());
  canvas.opened();
  // The scroll stops 48 short of the origin on both axes: 800 - 48 = 752 and 600 - 48 = 552.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"scroll 752,552"}));

  atoms.addAtoms(
      {placed(atom("a"), 60, 60), placed(atom("b"), 680, 60), placed(atom("k", "a"), 60, 190)});
  turn();
  // After a drawing the fit: zoom 0.8, and after another drawing the top-level atoms'
  // box (60..940 by 60..140) centred in the 1000 by 600 view.
  EXPECT_EQ(canvas.zoom(), 0.8);
  EXPECT_FALSE(canvas.firstFitPending());
  // With atoms at y 60 and below, the origin sits at 800 down instead of the empty field's 600,
  // which is the 200 of the first logged line.
  EXPECT_EQ(canvas.frame(), (FieldFrame{800, 800, 2540, 1840}));
  // The first atom moved the origin down by 200 at zoom 1.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"by 0,200", "drawn", "drawn", "scroll 540,420"}));

  // A further top-level atom would change the box of a fit, so an empty log shows that no second
  // fit ran.
  atoms.addAtoms({placed(atom("c"), 60, 400)});
  turn();
  EXPECT_EQ(takeLog(), std::vector<std::string>{}) << "fitted once only";

  // Another session: zoom 1, the origin scroll after a drawing, and a fit of its atoms.
  addSession("s2");
  atoms.addAtoms({placed(atom("x", std::nullopt, "s2"), 0, 0)});
  store::Session s2;
  s2.id = "s2";
  sessions.addExistingSession(s2);
  turn();
  // The fit of x alone: its box is 260 by 80 at the origin, so its centre is (930, 840) in the
  // field, (744, 672) at zoom 0.8, and (244, 372) after taking off half the view.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"drawn", "scroll 752,752", "drawn", "drawn",
                                                 "scroll 244,372"}));
  EXPECT_EQ(canvas.zoom(), 0.8);
}

TEST_F(CanvasOnS1Test, ARevealedCardIsScrolledToAfterTheFitOfTheSessionJustOpened) {
  // A search result in another session: the session opens, its atoms arrive and the card is
  // revealed in the same turn. The fit must not take the view away from the card after.
  addSession("s2");
  atoms.addAtoms(
      {placed(atom("x", std::nullopt, "s2"), 0, 0), placed(atom("y", "x", "s2"), 0, 300)});
  store::Session s2;
  s2.id = "s2";
  sessions.addExistingSession(s2);
  view.reveal("y");
  turn();
  const auto log = takeLog();
  ASSERT_FALSE(log.empty());
  // The card's centre (0 + 800 + 130, 300 + 800 + 25) at the fit's zoom 0.8, in the middle of
  // the 1000 by 600 view, at once, after the fit's own scroll; then its chain flashes.
  ASSERT_GE(log.size(), 4u);
  // Only the last four lines are compared, since the opening of the session logs its own drawings
  // and scrolls before them.
  EXPECT_EQ(
      std::vector<std::string>(log.end() - 4, log.end()),
      (std::vector<std::string>{"scroll 244,372", "drawn", "scroll 244,600", "flash x@0 y@65"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "flash x@0 y@65"), 1) << "not while out of view";

  // Revealing it again (the same card, found again) scrolls and flashes again.
  view.reveal("y");
  turn();
  // No fit this time, as the session was fitted when it opened: one drawing, then the same scroll
  // and flash.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"drawn", "scroll 244,600", "flash x@0 y@65"}));
}

TEST_F(CanvasOnS1Test, TheFitWaitsForADrawingBeforeItScrolls) {
  atoms.addAtoms({placed(atom("a"), 60, 60)});
  turn();
  takeLog();
  // Moves the zoom off the 0.8 that the first fit left, so that the check after fitView() can tell
  // that the fit set it again.
  canvas.wheel(1, {0, 0}, {0, 0});
  surface.hold = true;
  // There is no turn() between this and the checks: the fit runs up to its first wait inside
  // spawn, which is enough to set the zoom and ask for the drawing.
  base::spawn(canvas.fitView(), "fit");
  EXPECT_EQ(canvas.zoom(), 0.8) << "the zoom first";
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"drawn"}));
  surface.release();
  turn();
  // The card's centre is (60 + 130 + 800, 60 + 40 + 800) = (990, 900), scaled by 0.8 to (792,
  // 720), less half the view.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"scroll 292,420"}));

  // Nothing at all with no atoms, or none placed.
  sessions.createSession("Empty");
  turn();
  takeLog();
  base::spawn(canvas.fitView(), "fit");
  EXPECT_EQ(canvas.zoom(), 1);
  EXPECT_EQ(takeLog(), std::vector<std::string>{});
}

TEST_F(CanvasOnS1Test, AnAtomMovedLeftOfEverythingShiftsTheScrollSoNothingJumps) {
  atoms.addAtoms({placed(atom("a"), 60, 60), placed(atom("b"), 400, 60)});
  turn();
  canvas.wheel(1, {0, 0}, {0, 0});  // zoom 0.72 after the fit's 0.8
  takeLog();
  atoms.setPosition("a", -500, 60);
  turn();
  // The origin keeps 800 to the left of the leftmost atom once that lies below zero: 500 + 800 =
  // 1300. The other atom is drawn 500 further right, so the scroll has to follow by 500 times the
  // zoom.
  EXPECT_EQ(canvas.frame().originX, 1300);
  ASSERT_EQ(takeLog().size(), 1u);
  atoms.setPosition("a", 60, -100);
  turn();
  EXPECT_EQ(canvas.frame().originX, 800);
  EXPECT_EQ(canvas.frame().originY, 900);
  const auto log = takeLog();
  ASSERT_EQ(log.size(), 1u);
  // Both axes change in one request: the origin goes back from 1300 to 800 across and from 800 to
  // 900 down, each difference scaled by the zoom of 0.72.
  EXPECT_EQ(log[0], "by " + RecordingSurface::text({-500 * 0.72, 100 * 0.72}));
}

TEST_F(CanvasOnS1Test, WheelStepsChangeTheZoomWithinItsBounds) {
  // Each step down takes 0.08 off the zoom, whatever the size of the delta. From 1 the bound of
  // 0.15 is reached in eleven steps, and the other nine change nothing.
  for (int i = 0; i < 20; ++i) canvas.wheel(100, {10, 10}, {0, 0});
  EXPECT_EQ(canvas.zoom(), 0.15);
  EXPECT_FALSE(canvas.wheel(100, {10, 10}, {0, 0})) << "at the bound nothing happens";
  const auto up = canvas.wheel(-100, {100, 50}, {200, 100});
  ASSERT_TRUE(up);
  EXPECT_NEAR(canvas.zoom(), 0.23, 1e-9);
  // The field point under the pointer stays there: it was at 200 + 100 = 300 at zoom 0.15, so it
  // is at 300 * 0.23 / 0.15 now, and the scroll is that less the pointer's 100.
  EXPECT_NEAR(up->scroll.x, 300 * 0.23 / 0.15 - 100, 1e-9);
  // A delta of zero counts as a step in. From 0.23 the upper bound of 2 is 1.77 away, 23 steps of
  // 0.08, so forty are more than enough.
  for (int i = 0; i < 40; ++i) canvas.wheel(0, {0, 0}, {0, 0});
  EXPECT_EQ(canvas.zoom(), 2);
}

// ---- dragging ------------------------------------------------------------------------

TEST_F(CanvasOnS1Test, APressThatMovesLessThanFivePixelsIsAClickAndFiveDrag) {
  addSaved({placed(atom("a"), 60, 60)});
  turn();
  canvas.wheel(1, {0, 0}, {0, 0});  // any zoom: 0.72
  const auto before = history.size();
  // The arguments are the card, the pointer, the scroll, the kind of pointer and whether shift is
  // held, which asks for a subtree drag.
  canvas.pressCard("a", {100, 100}, {0, 0}, PointerKind::kMouse, false);
  auto step = canvas.pointerMove({104, 100}, {0, 0});
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->moved);
  EXPECT_FALSE(canvas.releaseDrag()) << "4 px: the click reaches the card";
  EXPECT_EQ(at("a"), (Position{60, 60}));
  EXPECT_EQ(history.size(), before);

  canvas.pressCard("a", {100, 100}, {0, 0}, PointerKind::kMouse, false);
  step = canvas.pointerMove({105, 100}, {0, 0});
  EXPECT_TRUE(step->moved);
  // Pointer distances are in pixels and positions in atom units, so the 5 px are divided by the
  // zoom. The whole distance counts, not just the part beyond the threshold.
  EXPECT_NEAR(step->position.x, 60 + 5 / 0.72, 1e-9);
  // 72 by 36 px at zoom 0.72 is 100 by 50 units, which takes the atom from (60, 60) to (160, 110)
  // at the release.
  step = canvas.pointerMove({172, 136}, {0, 0});
  EXPECT_EQ(at("a"), (Position{60, 60})) << "no store write during a drag";
  EXPECT_TRUE(canvas.releaseDrag()) << "the click after the drag is swallowed";
  EXPECT_NEAR(at("a").x, 160, 1e-9);
  EXPECT_NEAR(at("a").y, 110, 1e-9);
  EXPECT_EQ(history.size(), before + 1);
  settle();
  EXPECT_NEAR(storedPosition("a")->x, 160, 1e-9);
  EXPECT_FALSE(canvas.drag());
  EXPECT_FALSE(canvas.pointerMove({0, 0}, {0, 0})) << "no drag after the release";
}

TEST_F(CanvasOnS1Test, AShiftDragMovesTheSubtreeAndOneUndoPutsItBack) {
  // r ─ a ─ a1, r ─ b: four atoms; a noise child hidden by the filter stays behind.
  auto noisy = placed(atom("n", "r"), 500, 500);
  noisy.noise = true;
  addSaved({placed(atom("r"), 100, 100), placed(atom("a", "r"), 0, 230),
            placed(atom("a1", "a"), 0, 302), placed(atom("b", "r"), 300, 230), noisy});
  canvas.setShellFlags({false, false, false});
  turn();
  takeLog();
  const auto before = history.size();

  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kMouse, true);
  // With shift the subtree is taken at the press itself, and the vibration marks that moment,
  // before the pointer has moved.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"vibrate 30"}));
  ASSERT_TRUE(canvas.drag());
  EXPECT_TRUE(canvas.drag()->subtree);
  // The members are the descendants a, a1 and b; the pressed card itself is not among them.
  EXPECT_EQ(canvas.drag()->members.size(), 3u) << "the filtered noise child is not dragged";
  // At the fit's zoom 0.8, 40 px right and 80 down is 50 by 100; the release brings the
  // pointer's last place.
  canvas.pointerMove({30, 50}, {0, 0});
  // The release carries a later pointer place than the last move did, and that later place decides
  // the final positions.
  canvas.releaseDrag(Point{50, 90}, {0, 0});
  EXPECT_EQ(at("r"), (Position{150, 200}));
  EXPECT_EQ(at("a"), (Position{50, 330}));
  EXPECT_EQ(at("a1"), (Position{50, 402}));
  EXPECT_EQ(at("b"), (Position{350, 330}));
  EXPECT_EQ(at("n"), (Position{500, 500}));
  EXPECT_EQ(history.size(), before + 1) << "one snapshot for the subtree";
  settle();
  EXPECT_EQ(storedPosition("b"), (Position{350, 330}));

  // Goes one snapshot back and applies it to the stores; the settle() further down lets the
  // restored positions reach the database.
  run(view.applySnapshot(*history.travel(-1)));
  EXPECT_EQ(at("r"), (Position{100, 100}));
  EXPECT_EQ(at("a"), (Position{0, 230}));
  EXPECT_EQ(at("a1"), (Position{0, 302}));
  EXPECT_EQ(at("b"), (Position{300, 230}));
  settle();
  EXPECT_EQ(storedPosition("r"), (Position{100, 100}));
}

TEST_F(CanvasOnS1Test, ASubtreeLargerThanTheUndoHistoryIsPutBackByOneUndo) {
  // 60 children: more than the history's 50 snapshots.
  std::vector<model::Atom> tree{placed(atom("r"), 0, 0)};
  for (int i = 0; i < 60; ++i) {
    tree.push_back(placed(atom("c" + std::to_string(i), "r"), 310.0 * i, 130));
  }
  addSaved(tree);
  turn();
  // With a snapshot for each moved atom the 61 writes would push the state before the drag out of
  // the history, and no undo could reach it.
  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kMouse, true);
  canvas.releaseDrag(Point{10, 110}, {0, 0});
  EXPECT_EQ(at("c59"), (Position{310.0 * 59, 130 + 100 / canvas.zoom()}));
  run(view.applySnapshot(*history.travel(-1)));
  EXPECT_EQ(at("r"), (Position{0, 0}));
  EXPECT_EQ(at("c59"), (Position{310.0 * 59, 130}));
}

TEST_F(CanvasOnS1Test, ATouchHeldForTheLongPressDragsTheSubtreeAndAnEarlyMoveDragsTheAtom) {
  atoms.addAtoms({placed(atom("r"), 0, 0), placed(atom("k", "r"), 0, 130)});
  view.toggleCollapse("r");
  turn();
  takeLog();

  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kTouch, false);
  canvas.pointerMove({13, 13}, {0, 0});  // still: under the threshold
  // The wait runs on the loop, so the timer can fire during it; the extra 50 ms keep the check
  // clear of the timer's own deadline.
  run(base::sleepFor(std::chrono::milliseconds(kLongPressMs + 50)));
  EXPECT_TRUE(canvas.drag()->subtree);
  EXPECT_EQ(canvas.drag()->members, (std::vector<DragMember>{{"k", {0, 130}}}))
      << "a collapsed child is dragged along";
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"vibrate 30"}));
  canvas.pointerMove({30, 10}, {0, 0});
  canvas.releaseDrag();
  // Both started at x 0 and moved by the same distance, so equality holds whatever the zoom is.
  EXPECT_EQ(at("k").x, at("r").x);

  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kPen, false);
  // 7 px is past the threshold while the timer still runs, which settles the press as a drag of
  // the single atom.
  canvas.pointerMove({17, 10}, {0, 0});
  run(base::sleepFor(std::chrono::milliseconds(kLongPressMs + 50)));
  EXPECT_FALSE(canvas.drag()->subtree) << "a move beyond 5 px stopped the timer";
  const double kx = at("k").x;
  canvas.pointerMove({40, 10}, {0, 0});
  canvas.releaseDrag();
  EXPECT_EQ(at("k").x, kx);
  EXPECT_EQ(takeLog(), std::vector<std::string>{});

  // A release before the timer fires stops it.
  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kTouch, false);
  canvas.releaseDrag();
  // A mouse press starts no timer of its own, so only one left over from the touch before could
  // turn this drag into a subtree drag.
  canvas.pressCard("r", {10, 10}, {0, 0}, PointerKind::kMouse, false);
  run(base::sleepFor(std::chrono::milliseconds(kLongPressMs + 50)));
  EXPECT_FALSE(canvas.drag()->subtree);
  canvas.releaseDrag();
}

// ---- lines, link mode, the head -----------------------------------------------------

TEST_F(CanvasOnS1Test, LinesFollowTheDrawnHeightsAndLinkMode) {
  addSaved(
      {placed(atom("p"), 0, 0), placed(atom("c", "p"), 0, 130), placed(atom("d", "p"), 300, 130)});
  run(links.createLink("c", "d", "s1"));
  turn();
  ASSERT_EQ(canvas.parentLines().size(), 2u);
  // Lines leave at the middle of the parent's bottom edge: 800 + 130 across and 800 + 50 down, 50
  // being the height taken for a card that is not drawn. With the drawn height of 72 it becomes
  // 872.
  EXPECT_EQ(canvas.parentLines()[0].line.from, (Point{930, 850}));
  EXPECT_TRUE(canvas.linkLines().empty()) << "links only in link mode";
  canvas.setCardHeights({{"p", 72}, {"c", 60}});
  view.setSkiaActive(true);
  turn();
  EXPECT_EQ(canvas.parentLines()[0].line.from, (Point{930, 872}));
  ASSERT_EQ(canvas.linkLines().size(), 1u);
  // Links join the cards' centres: c is 60 high, so 800 + 130 + 30 = 960, while d has no drawn
  // height and counts as 50, so 800 + 130 + 25 = 955.
  EXPECT_EQ(canvas.linkLines()[0].line, (Segment{{930, 960}, {1230, 955}}));

  // The rubber band from the link source to the pointer, cleared with the source.
  links.setLinkSource("c");
  EXPECT_FALSE(canvas.rubberBand()) << "not before the pointer moves";
  canvas.pointerMove({100, 40}, {400, 360});
  // The free end is the pointer plus the scroll, divided by the zoom: (100 + 400) / 0.8 = 625 and
  // (40 + 360) / 0.8 = 500.
  EXPECT_EQ(canvas.rubberBand(), (Segment{{930, 960}, {625, 500}}));
  canvas.backgroundClick();
  EXPECT_FALSE(links.linkSourceId());
  EXPECT_FALSE(canvas.rubberBand());
}

TEST_F(CanvasOnS1Test, ABackgroundClickClosesTheCardAndInLinkModeClearsTheSelection) {
  atoms.addAtoms({placed(atom("a"), 0, 0), placed(atom("b"), 300, 0)});
  clipboard.copy("a");
  clipboard.startDrop(0);
  view.setActive("a");
  view.setExpanded("a");
  canvas.backgroundClick();
  EXPECT_FALSE(view.expandedAtomId());
  EXPECT_FALSE(clipboard.pendingDropIndex());
  EXPECT_EQ(view.activeAtomId(), "a") << "outside link mode the active atom stays";

  view.setSkiaActive(true);
  links.setLinkSource("b");
  view.setHead("a");
  // One click drops the link source, yet the active atom is kept as long as a head is set; the
  // next click, without a head, clears it.
  canvas.backgroundClick();
  EXPECT_FALSE(links.linkSourceId());
  EXPECT_EQ(view.activeAtomId(), "a") << "in head mode the active atom stays";
  view.clearHead();
  canvas.backgroundClick();
  EXPECT_FALSE(view.activeAtomId());
}

TEST_F(CanvasOnS1Test, TheHeadBarShowsTheActiveAtomsAncestorsOverTheHeadAndTheViewScrollsThere) {
  atoms.addAtoms({placed(atom("root"), 100, 100), placed(atom("mid", "root"), 100, 230),
                  placed(atom("head", "mid"), 100, 360), placed(atom("kid", "head"), 100, 490),
                  placed(atom("other"), 900, 100)});
  // The head's child is hidden by this collapse in the ordinary view, which makes the later check
  // of the shown atoms mean something.
  view.toggleCollapse("head");
  turn();
  takeLog();
  view.setHead("head");
  turn();
  ASSERT_TRUE(canvas.headBar());
  EXPECT_EQ(canvas.headBar()->titles, (std::vector<std::string>{"Title root", "Title mid"}));
  // The bar starts at the head's left edge, 800 + 100, and 28 above its top: 800 + 360 - 28 =
  // 1132.
  EXPECT_EQ(canvas.headBar()->at, (Point{900, 1132}));
  EXPECT_EQ(StoresFixture::ids(canvas.lists().shownAtoms),
            (std::vector<std::string>{"head", "kid"}))
      << "collapse plays no part in head mode";
  EXPECT_EQ(takeLog(), (std::vector<std::string>{
                           "drawn", "smooth " + RecordingSurface::text(headScroll(
                                                    {100, 360}, canvas.frame(), 0.8, 1000))}));

  // A head at the top level shows no bar while it is the active atom.
  view.setHead("root");
  turn();
  EXPECT_FALSE(canvas.headBar());
}

TEST_F(CanvasOnS1Test, AnInsertedAtomIsScrolledToAndAChainExplorationFlashesItsAncestors) {
  atoms.addAtoms({placed(atom("root"), 0, 0), placed(atom("mid", "root"), 0, 130),
                  withRaw(placed(atom("leaf", "mid"), 0, 260), "text")});
  turn();
  takeLog();
  view.insertAtomChild("leaf");
  turn();
  const auto inserted = *view.insertingAtomId();
  // The new atom's place is chosen by the store, so the expected scroll is worked out from it with
  // the same helper, at the fit's zoom and the view's size.
  EXPECT_EQ(takeLog(),
            (std::vector<std::string>{
                "drawn", "smooth " + RecordingSurface::text(insertedScroll(
                                         at(inserted), canvas.frame(), 0.8, {1000, 600}))}));

  // The scripted parser returns no atoms, so nothing is added that could be scrolled to and the
  // flash stands alone in the log.
  script.calls.decomposeInChain = [](const model::Atom&, const std::vector<model::ChainLink>&,
                                     const std::string&) {
    return base::ready(std::vector<model::Atom>{});
  };
  run(view.exploreSyntactic("leaf"));
  turn();
  // The chain runs from the root down to the explored atom, each flash 65 ms after the one before.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"flash root@0 mid@65 leaf@130"}));
}

// ---- the re-layout after an expansion -------------------------------------------------

TEST_F(CanvasOnS1Test, AnExpansionsChildrenAreReStackedByTheirDrawnHeightsInOneBatch) {
  addSession("s2");
  addSaved({withRaw(placed(atom("p"), 500, 200), "# A\n# B\n# C"), placed(atom("later"), 500, 300),
            placed(atom("other-session", std::nullopt, "s2"), 500, 300)});
  // Stands in for the parser: three children without positions, so that the store has to place
  // them itself.
  script.calls.splitAtomMarkdown = [](model::Atom a, std::string session) {
    std::vector<model::Atom> kids;
    for (const char* id : {"k1", "k2", "k3"}) {
      model::Atom k = atom(id, a.id, session);
      k.depth = 1;
      kids.push_back(k);
    }
    return base::ready(std::move(kids));
  };
  turn();
  // The re-stacking waits for a drawing. Holding it back gives the test time to see the store's
  // own placement and to report heights, as the page would after drawing.
  surface.hold = true;
  run(expansions.expandAtomMarkdown("p"));
  turn();
  EXPECT_EQ(at("k2"), (Position{500, 380})) << "placed 50 apart by the store until drawn";
  canvas.setCardHeights({{"k1", 64}, {"k2", 90}});
  const auto before = history.size();
  surface.release();
  turn();
  run(canvas.idle());
  // The column starts 130 below p, at 330. Then 330 + 64 + 15 = 409, 409 + 90 + 15 = 514, and k3,
  // not drawn and taken as 40 high, ends it at 514 + 40 + 15 = 569, where the later sibling goes.
  EXPECT_EQ(at("k1"), (Position{500, 330}));
  EXPECT_EQ(at("k2"), (Position{500, 409}));
  EXPECT_EQ(at("k3"), (Position{500, 514}));
  EXPECT_EQ(at("later"), (Position{500, 569})) << "pushed down to clear the new children";
  EXPECT_EQ(history.size(), before + 1) << "one batch, one snapshot";
  EXPECT_FALSE(expansions.lastDeepParseParentId());
  settle();
  EXPECT_EQ(storedPosition("later"), (Position{500, 569}));
}

// ---- the link popover -----------------------------------------------------------------

TEST_F(CanvasOnS1Test, ThePopoverOpensAtTheMarkerAndSavesOrDeletesTheNote) {
  atoms.addAtoms({placed(atom("a"), 0, 0), placed(atom("b"), 300, 0)});
  run(links.createLink("a", "b", "s1"));
  const std::string id = links.links()[0].id;
  canvas.openLinkPopover(id, {400, 100}, 1200);
  ASSERT_TRUE(canvas.popover());
  // The popover is placed 120 left of the click and 16 below it: 400 - 120 = 280 and 100 + 16 =
  // 116.
  EXPECT_EQ(*canvas.popover(), (LinkPopover{id, {280, 116}, "", false}))
      << "below the click near the top";
  canvas.editLinkNote();
  EXPECT_TRUE(canvas.popover()->editing);
  // The note is trimmed before it is stored, and saving ends the editing but leaves the popover
  // open.
  run(canvas.saveLinkNote("  Why these two  "));
  EXPECT_EQ(*canvas.popover(), (LinkPopover{id, {280, 116}, "Why these two", false}));
  EXPECT_EQ(rows("SELECT note FROM skia_links")[0]["note"], "Why these two");
  run(canvas.deleteLink());
  EXPECT_FALSE(canvas.popover());
  EXPECT_TRUE(links.links().empty());
  EXPECT_TRUE(rows("SELECT id FROM skia_links").empty());
  canvas.openLinkPopover(id, {400, 100}, 1200);
  EXPECT_FALSE(canvas.popover()) << "no popover for a link that is gone";
}

// ---- the media panel -----------------------------------------------------------------

TEST_F(CanvasOnS1Test, TheMediaPanelShowsThePageOfTheFirstRootInSemanticModeWithMediaOn) {
  sessions.updateSession("s1", [](store::Session& s) { s.url = "https://example.org/a/"; });
  // The child comes first in the store and has an image too, so taking simply the first atom would
  // show the wrong picture.
  atoms.addAtoms({withRaw(placed(atom("kid", "root"), 0, 130), "<img src=\"kid.png\">"),
                  withRaw(placed(atom("root"), 0, 0), "<img src=\"cat.png\" alt=\"Cat\">"),
                  withRaw(placed(atom("second"), 300, 0), "<img src=\"dog.png\">")});
  turn();
  EXPECT_TRUE(canvas.mediaPanel().empty()) << "manual mode";
  settings.parserMode = model::ParserMode::kSemantic;
  // The settings are a plain struct here; the canvas learns of a change through this notification.
  settingsChanges.notify();
  turn();
  EXPECT_TRUE(canvas.mediaPanel().empty()) << "media off";
  settings.showMedia = true;
  settingsChanges.notify();
  turn();
  run(canvas.idle());  // found on the parser's thread
  ASSERT_EQ(canvas.mediaPanel().size(), 1u);
  EXPECT_EQ(canvas.mediaPanel()[0].url, "https://example.org/a/cat.png");
  EXPECT_EQ(canvas.mediaPanel()[0].alt, "Cat");

  atoms.changeInMemory("root", [](model::Atom& a) { a.title = "Renamed"; });
  turn();
  // There is no wait for idle() before this check, so the media must still be there while any new
  // search is under way.
  EXPECT_EQ(canvas.mediaPanel().size(), 1u) << "a new title keeps the page's media at once";

  // The first root without raw content has no panel, even when a later root has some.
  atoms.changeInMemory("root", [](model::Atom& a) { a.raw_content.clear(); });
  turn();
  EXPECT_TRUE(canvas.mediaPanel().empty());
}

// ---- paste and the blank atom ---------------------------------------------------------

TEST_F(CanvasOnS1Test, PastingTwiceGivesTwoCopiesEachCentredOnTheView) {
  addSaved({placed(atom("r"), 0, 0), placed(atom("k", "r"), 100, 130)});
  turn();
  clipboard.copy("r");
  const auto before = history.size();
  // At zoom 0.8 with the view scrolled to (400, 200): the centre is (900, 500) scaled, so
  // (1125, 625) in the field and (325, -175) in atom units.
  run(canvas.pasteAtCenter(0, {{400, 200}, {1000, 600}}));
  run(canvas.pasteAtCenter(0, {{0, 0}, {1000, 600}}));
  // The two originals and two copies of two atoms each, appended in order: the first copy at 2 and
  // 3, the second at 4 and 5.
  ASSERT_EQ(atoms.atoms().size(), 6u);
  const auto first = atoms.atoms()[2];
  const auto second = atoms.atoms()[4];
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(at(first->id), (Position{325, -175}));
  EXPECT_EQ(at(atoms.atoms()[3]->id), (Position{425, -45}));
  // The first copy moved the origin down to 975.
  EXPECT_EQ(at(second->id), (Position{625 - 800, 375 - 975}));
  EXPECT_EQ(history.size(), before + 2);
  EXPECT_TRUE(clipboard.hasContent()) << "the entry stays";
  EXPECT_EQ(storedIds().size(), 6u);
}

TEST_F(CanvasTest, APasteWhoseSaveFailsIsLoggedAndStaysWithoutASnapshot) {
  // The active session was never written: the atoms' rows fail the foreign key.
  atoms.addAtoms({placed(atom("r", std::nullopt, *sessions.activeSessionId()), 0, 0)});
  clipboard.copy("r");
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it has to be taken out again before the test returns.
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  const auto before = history.size();
  run(canvas.pasteAtCenter(0, {{0, 0}, {1000, 600}}));
  base::setLogSinkForTesting({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[korvi:db] saveAtoms paste ", 0), 0u) << lines[0];
  EXPECT_EQ(atoms.atoms().size(), 2u) << "the pasted atom stays on the canvas";
  // The snapshot is taken only for a paste that was saved; otherwise an undo step would stand for
  // atoms the database does not hold.
  EXPECT_EQ(history.size(), before);

  run(canvas.pasteAtCenter(5, {{0, 0}, {1000, 600}}));
  EXPECT_EQ(atoms.atoms().size(), 2u) << "an unknown entry pastes nothing";
}

TEST_F(CanvasTest, ABlankAtomGetsASessionWhenNoneIsActiveAndIsWrittenWithIt) {
  // Removes the session the fixture created, so that createBlankAtom() has to make one before it
  // can place an atom.
  sessions.deleteSession(*sessions.activeSessionId());
  ASSERT_FALSE(sessions.activeSessionId());
  turn();
  takeLog();
  run(canvas.createBlankAtom());
  ASSERT_TRUE(sessions.activeSession());
  EXPECT_EQ(sessions.activeSession()->title, "New session");
  EXPECT_EQ(sessions.activeSession()->parserMode, model::ParserMode::kManual);
  EXPECT_EQ(sessions.activeSession()->origin, store::SessionOrigin::kInternal);
  ASSERT_EQ(atoms.atoms().size(), 1u);
  const auto blank = atoms.atoms()[0];
  EXPECT_EQ(blank->title, "New atom");
  EXPECT_EQ(blank->session_id, *sessions.activeSessionId());
  EXPECT_EQ(view.insertingAtomId(), blank->id) << "opened for editing";
  EXPECT_EQ(rows("SELECT title FROM atoms WHERE id = '" + blank->id + "'").size(), 1u);
  EXPECT_EQ(takeLog().front(), "drawn") << "the new session is drawn before the atom is made";
}

TEST_F(CanvasOnS1Test, NoBlankAtomWhenTheSessionCannotBeSaved) {
  // With the table renamed the session's row cannot be written, and the call has to stop there: an
  // atom made now would belong to a session that is not stored.
  exec("ALTER TABLE sessions RENAME TO sessions_gone");
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  run(canvas.createBlankAtom());
  base::setLogSinkForTesting({});
  EXPECT_TRUE(atoms.atoms().empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[korvi:db] saveSession ", 0), 0u) << lines[0];
  exec("ALTER TABLE sessions_gone RENAME TO sessions");
}

}  // namespace
}  // namespace ui
