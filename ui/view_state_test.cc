/*
 * Runs ViewState against the fixture's atom store, expansions and history, and checks both the
 * view's fields and what the store holds afterwards. A typical test adds atoms, calls a mutator
 * and compares ids or positions; settle() or run() comes before the checks on written data.
 * Counters in subscriptions show how many notifications an operation sends. The last test runs a
 * mutator on another thread and expects the process to die.
 */
#include "ui/view_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "store/stores_testing.h"

namespace ui {
namespace {

using store::Position;

class ViewStateTest : public store::StoresFixture {
 protected:
  // The base class is built before this member and destroyed after it, so the store and the
  // expansions outlive the view that refers to them.
  ViewState view{atoms, expansions};
};

// ---- layout --------------------------------------------------------------------------

TEST_F(ViewStateTest, ClusterLayoutCentresChildrenInARowAndBackInAColumn) {
  addSaved({placed(atom("p"), 500, 200), placed(atom("a", "p"), 0, 0), placed(atom("b", "p"), 0, 0),
            placed(atom("n", "p"), 0, 0), placed(atom("c", "p"), 0, 0)});
  // A noise child stays where it is.
  atoms.addAtoms({[] {
    auto a = placed(atom("noise", "p"), 9, 9);
    a.noise = true;
    return a;
  }()});
  // Read after the noise atom is added, so that only the toggle can account for a difference.
  const auto before = history.size();
  view.toggleCluster("p");
  EXPECT_TRUE(view.clusterAtomIds().contains("p"));
  EXPECT_EQ(at("noise"), (Position{9, 9}));
  settle();
  // "n" is a plain child too: four children at 280 apart, centred under 500.
  EXPECT_EQ(at("a"), (Position{80, 330}));
  // The row spans 3 * 280 = 840, so it starts at 500 - 420 = 80 and ends at 920; its y is the
  // parent's 200 plus 130. "c" is fourth because children keep the order they were added in.
  EXPECT_EQ(at("c"), (Position{920, 330}));
  EXPECT_EQ(storedPosition("c"), (Position{920, 330}));
  // Four children moved, yet history grows by one, because the positions go to the store as a
  // single batch.
  EXPECT_EQ(history.size(), before + 1);

  view.toggleCluster("p");
  EXPECT_FALSE(view.clusterAtomIds().contains("p"));
  EXPECT_EQ(at("a"), (Position{500, 330}));
  // The column keeps the parent's x and steps down by 72 from 330: a 330, b 402, n 474, c 546.
  EXPECT_EQ(at("b"), (Position{500, 402}));
  EXPECT_EQ(at("c"), (Position{500, 546}));
  settle();
  EXPECT_EQ(storedPosition("c"), (Position{500, 546}));
}

TEST_F(ViewStateTest, ClusterOfAnAtomWithoutPositionOrChildrenMovesNothing) {
  atoms.addAtoms({placed(atom("leaf"), 5, 5)});
  const auto before = history.size();
  view.toggleCluster("leaf");
  view.toggleCluster("unknown");
  // Both ids are recorded although one atom has no children and the other does not exist, because
  // the set changes before the position and the children are looked up.
  EXPECT_EQ(view.clusterAtomIds(), (std::unordered_set<std::string>{"leaf", "unknown"}));
  EXPECT_EQ(history.size(), before) << "no move, no snapshot";
}

// ---- derived values ------------------------------------------------------------------

TEST_F(ViewStateTest, VisibleAtomsFollowTheActiveAtomAndLeaveNoiseOut) {
  // A noise atom in the middle of the chain shows that it is left out without cutting off what
  // lies above or below it.
  auto noisy = atom("mid", "root");
  noisy.noise = true;
  atoms.addAtoms({atom("root"), noisy, atom("me", "mid"), atom("kid", "me"), atom("other")});
  EXPECT_EQ(ids(view.visibleAtoms()), (std::vector<std::string>{"root", "me", "kid", "other"}));
  view.setActive("me");
  // "other" drops out because it is neither an ancestor nor a child of "me".
  EXPECT_EQ(ids(view.visibleAtoms()), (std::vector<std::string>{"root", "me", "kid"}));
  EXPECT_EQ(ids(view.breadcrumb()), (std::vector<std::string>{"root", "mid"}));
  // "mid" is here for being noise and "other" for being off the chain, although "mid" is also in
  // the breadcrumb.
  EXPECT_EQ(view.shadowAtomIds(), (std::unordered_set<std::string>{"mid", "other"}));
  EXPECT_EQ(view.activeAtom()->id, "me");
  // setActive accepts an id the store does not hold; the derived values have to cope with it.
  view.setActive("gone");
  EXPECT_TRUE(view.visibleAtoms().empty());
  EXPECT_FALSE(view.activeAtom());
}

TEST_F(ViewStateTest, VisibleAtomsEndOnCyclicParents) {
  // "x" and "y" are each other's parent, so a walk up from "z" that did not remember where it had
  // been would never end.
  atoms.addAtoms({atom("x", "y"), atom("y", "x"), atom("z", "y")}, store::AtomSource::kStored);
  view.setActive("z");
  // The ancestors "y" and "x" count once each, plus "z" itself.
  EXPECT_EQ(view.visibleAtoms().size(), 3u);
}

TEST_F(ViewStateTest, SelectionAndPopupRules) {
  atoms.addAtoms({atom("a"), atom("b")});
  view.setExpanded("a");
  view.setExpanded("a");
  EXPECT_FALSE(view.expandedAtomId()) << "a second open closes it";
  view.setExpanded("a");
  // The popup of "a" is open at this point, so this also shows that setHead closes it by way of
  // setActive.
  view.setHead("b");
  EXPECT_EQ(view.headAtomId(), "b");
  EXPECT_EQ(view.activeAtomId(), "b");
  EXPECT_FALSE(view.expandedAtomId()) << "selecting closes the popup";
  view.clearHead();
  EXPECT_FALSE(view.headAtomId());
  EXPECT_EQ(view.activeAtomId(), "b");
}

// ---- inserting -----------------------------------------------------------------------

TEST_F(ViewStateTest, EachInsertOpensTheNewAtomForEditing) {
  atoms.addAtoms({placed(atom("r"), 100, 100), placed(atom("k", "r"), 100, 230)});
  // A failed ASSERT inside a lambda leaves only the lambda, so the test itself goes on.
  auto expectOpened = [&](const char* what) {
    ASSERT_TRUE(view.insertingAtomId()) << what;
    EXPECT_EQ(view.expandedAtomId(), view.insertingAtomId()) << what;
    EXPECT_EQ(atoms.find(*view.insertingAtomId())->title, store::NEW_ATOM_TITLE) << what;
  };
  view.insertAtomAbove("k");
  expectOpened("above");
  // A copy, since the next line empties the optional it comes from.
  const std::string above = *view.insertingAtomId();
  view.clearInsertingAtomId();
  view.insertAtomChild(above);
  expectOpened("child");
  EXPECT_EQ(parent(*view.insertingAtomId()), above);
  view.intercalateAtom("r");
  expectOpened("intercalated");

  // Both fields are cleared first, or values left by the last insert would hide whether the next
  // two calls open anything.
  view.clearInsertingAtomId();
  view.setExpanded(std::nullopt);
  view.insertAtomChild("unknown");
  // "k" has no children here, so there is nothing to put an atom between.
  view.intercalateAtom("k");
  EXPECT_FALSE(view.insertingAtomId()) << "nothing inserted, nothing opened";
  EXPECT_FALSE(view.expandedAtomId());
}

TEST_F(ViewStateTest, InsertRootAtomIsWrittenAtOncePlacedBelowTheContent) {
  addSaved({placed(atom("a"), 60, 100)});
  auto created = run(view.insertRootAtom("s1"));
  EXPECT_EQ(at(created.id), (Position{60, 254}));
  EXPECT_EQ(view.insertingAtomId(), created.id);
  EXPECT_EQ(view.expandedAtomId(), created.id);
  EXPECT_TRUE(created.children_parsed);
  // Read without settle(): the root is already stored when the task completes.
  EXPECT_EQ(stored(created.id)->y, 254);
}

// ---- deleting and undo ---------------------------------------------------------------

TEST_F(ViewStateTest, DeletingTakesTheRemovedAtomsOutOfTheView) {
  addSaved({atom("r"), atom("a", "r"), atom("a1", "a"), atom("b"), atom("c")});
  // The selection is a descendant of the atom deleted below, so clearing it depends on the store
  // returning every removed id, not just "a".
  view.setActive("a1");
  view.toggleCollapse("a");
  view.toggleCollapse("r");
  view.toggleCluster("a");
  view.deleteAtomWithDescendants("a");
  EXPECT_FALSE(view.activeAtomId());
  EXPECT_EQ(view.collapsedAtomIds(), std::unordered_set<std::string>{"r"});
  EXPECT_TRUE(view.clusterAtomIds().empty());

  view.setActive("b");
  // Comes after setActive, which would close this popup again.
  view.setExpanded("c");
  view.deleteAtomKeepChain("c");
  EXPECT_EQ(view.activeAtomId(), "b") << "only the deleted atom leaves the selection";
  EXPECT_FALSE(view.expandedAtomId());
  // The store reports that nothing was deleted, so the view is not touched.
  view.deleteAtomKeepChain("unknown");
  EXPECT_EQ(view.activeAtomId(), "b");
  settle();
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"b", "r"}));
}

TEST_F(ViewStateTest, UndoResetsTheViewButNotLinkModeOrTheInsertedAtom) {
  addSaved({placed(atom("a"), 10, 10)});
  // This move is the step that travel(-1) takes back below.
  atoms.setPosition("a", 500, 500);
  view.setHead("a");
  // Has to follow setHead, which closes the popup; otherwise the check that undo closes it would
  // prove nothing.
  view.setExpanded("a");
  view.toggleCollapse("a");
  view.toggleCluster("a");
  view.setSkiaActive(true);
  view.insertAtomChild("a");
  // Copied by auto, so the later comparison is with the value from before the undo, not with the
  // live field.
  const auto inserted = view.insertingAtomId();
  run(view.applySnapshot(*history.travel(-1)));
  EXPECT_FALSE(view.activeAtomId());
  EXPECT_FALSE(view.expandedAtomId());
  EXPECT_FALSE(view.headAtomId());
  EXPECT_TRUE(view.collapsedAtomIds().empty());
  EXPECT_TRUE(view.clusterAtomIds().empty());
  EXPECT_TRUE(view.skiaActive());
  EXPECT_EQ(view.insertingAtomId(), inserted);
  EXPECT_EQ(at("a"), (Position{10, 10})) << "the store took the snapshot";
  EXPECT_EQ(storedPosition("a"), (Position{10, 10}));
}

// ---- expanding -----------------------------------------------------------------------

TEST_F(ViewStateTest, RevealOpensTheCardAndMakesItDrawn) {
  addSaved({atom("top"), atom("mid", "top"), atom("leaf", "mid"), atom("other")});
  view.toggleCollapse("top");
  view.toggleCollapse("mid");
  view.toggleCollapse("other");
  view.setHead("other");
  int changes = 0;
  // Subscribed after the setup, so the count starts with reveal. The returned handle is kept in a
  // variable for as long as changes are counted.
  auto subscription = view.subscribe([&] { ++changes; });

  view.reveal("leaf");
  // The selection, popup, head, collapsed set, flash and scroll request all change, but reveal
  // notifies once, at its end.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view.activeAtomId(), "leaf");
  EXPECT_EQ(view.expandedAtomId(), "leaf") << "the card is open";
  EXPECT_FALSE(view.headAtomId()) << "the head's subtree does not hold the card";
  EXPECT_EQ(view.collapsedAtomIds(), (std::unordered_set<std::string>{"other"}))
      << "its collapsed ancestors open; nothing else does";
  ASSERT_TRUE(view.lightningTarget());
  EXPECT_EQ(view.lightningTarget()->atomId, "leaf");
  ASSERT_TRUE(view.revealTarget());
  const auto first = *view.revealTarget();
  const auto flash = view.lightningTarget()->tick;

  // Inside head mode the head stays; the same card revealed again is a new request.
  view.setHead("mid");
  view.reveal("leaf");
  EXPECT_EQ(view.headAtomId(), "mid");
  // The id is the same, so only the number differs: 1 for the first request, 2 for this one.
  EXPECT_NE(*view.revealTarget(), first);
  // Strictly greater even when both reveals fall in the same millisecond, because the tick is at
  // least the previous one plus 1.
  EXPECT_GT(view.lightningTarget()->tick, flash);

  const auto before = changes;
  view.reveal("gone");
  EXPECT_EQ(changes, before);
  EXPECT_EQ(view.activeAtomId(), "leaf");
}

TEST_F(ViewStateTest, ExploringInChainFlashesTheChainOnlyWhenItStarts) {
  auto me = atom("me", "top");
  me.children_parsed = true;
  addSaved({atom("top"), me});
  // The scripted call answers at once with one child, "k1", of the atom being explored.
  script.calls.decomposeInChain = [&](model::Atom a, std::vector<model::ChainLink>, std::string s) {
    return base::ready(std::vector<model::Atom>{atom("k1", a.id, s)});
  };
  int flashes = 0;
  // This counts every notification of the view, so the final 1 also proves that exploring
  // "unknown" sent none.
  auto subscription = view.subscribe([&] { ++flashes; });
  run(view.exploreSyntactic("unknown"));
  EXPECT_FALSE(view.lightningTarget());
  run(view.exploreSyntactic("me"));
  ASSERT_TRUE(view.lightningTarget());
  EXPECT_EQ(view.lightningTarget()->atomId, "me");
  EXPECT_GT(view.lightningTarget()->tick, 0);
  EXPECT_EQ(flashes, 1);
  EXPECT_EQ(ids(atoms.children("me")), std::vector<std::string>{"k1"});
}

// ---- observation ---------------------------------------------------------------------

TEST_F(ViewStateTest, EachChangeNotifiesEachStateItChangesOnce) {
  int storeChanges = 0;
  int viewChanges = 0;
  auto storeSubscription = atoms.subscribe([&] { ++storeChanges; });
  auto viewSubscription = view.subscribe([&] { ++viewChanges; });
  atoms.addAtoms({placed(atom("p"), 0, 0), placed(atom("a", "p"), 0, 0)});
  view.toggleCluster("p");
  view.insertAtomChild("p");
  view.deleteAtomWithDescendants("a");
  // One each for adding the atoms, the batch of positions, the insert and the delete.
  EXPECT_EQ(storeChanges, 4);
  // One fewer than the store, since addAtoms is called on the store directly and leaves the view
  // unchanged.
  EXPECT_EQ(viewChanges, 3);
  settle();
}

TEST_F(ViewStateTest, AMutatorCalledOffTheInterfaceThreadStopsTheProgram) {
  // The threadsafe style runs the test binary again for the death statement instead of only
  // forking, which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread other([&] { view.setActive("a"); });
        other.join();
      },
      R"(\[korvi\] view store: setActive called off the interface thread)");
}

}  // namespace
}  // namespace ui
