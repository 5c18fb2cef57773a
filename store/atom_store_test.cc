/*
 * Checks that the store's memory, the database rows and the undo history agree after atoms are
 * placed, edited, inserted, deleted, undone or walked through parent cycles. A test puts atoms in,
 * often through addSaved, which leaves both rows and a snapshot behind, then calls one operation
 * and compares memory (at, parent, depth) with the rows (stored, storedIds). Awaited operations go
 * through run(); those that write in the background need settle() before their rows are read. For
 * an undo, history.travel hands back a snapshot and applySnapshot puts it into effect. Tests of
 * overlapping work spawn tasks and turn the interface loop until their flags are set.
 */
#include "store/atom_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "store/placement.h"
#include "store/stores_testing.h"

namespace store {
namespace {

using AtomStoreTest = StoresFixture;

// ---- placement -----------------------------------------------------------------------

TEST_F(AtomStoreTest, PlacesANewAtomBelowTheSessionsContent) {
  atoms.addAtoms({atom("first")});
  EXPECT_EQ(at("first"), (Position{60, 60})) << "an empty session starts at the margin";
  EXPECT_EQ(atoms.find("first")->x, 60);

  atoms.addAtoms({placed(atom("low"), 300, 400), atom("other", std::nullopt, "s2")});
  EXPECT_EQ(at("other"), (Position{60, 60})) << "other sessions do not count";
  atoms.addAtoms({atom("next")});
  // The lowest atom of s1 is low at y 400, so next goes to 400 + 154 = 554, back at the left
  // margin of 60.
  EXPECT_EQ(at("next"), (Position{60, 554}));
}

// The command line's canvas export lays a stored session out with loadedPositions; the
// window must show the same layout when it loads that session.
TEST_F(AtomStoreTest, ALoadedSessionStandsWhereLoadedPositionsPutsIt) {
  // The shapes are unplaced children under a placed root, with and without a loose atom, a placed
  // child under an unplaced root, and two atoms that name each other as parent, so that neither is
  // a root.
  const std::vector<std::vector<model::Atom>> sessions = {
      {placed(atom("root"), 400, 300), atom("a", "root"), atom("b", "root"), atom("c", "a"),
       atom("loose")},
      {placed(atom("root"), 400, 300), atom("a", "root"), atom("b", "root"), atom("c", "a")},
      {atom("root"), atom("a", "root"), placed(atom("b", "root"), 10, 900)},
      {atom("x", "y"), atom("y", "x")},
  };
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // Every layout has to start from an empty s1: atoms left by the previous round would push the
    // new ones down and repeat their ids.
    atoms.clearSession("s1");
    atoms.addAtoms(sessions[i], AtomSource::kStored);
    const auto expected = loadedPositions(sessions[i]);
    // Asserted before the loop because expected.at throws for an id that has no position.
    ASSERT_EQ(expected.size(), sessions[i].size()) << i;
    for (const auto& a : sessions[i]) EXPECT_EQ(at(a.id), expected.at(a.id)) << i << " " << a.id;
  }
}

TEST_F(AtomStoreTest, CommittingAnEditStoresTheDraggedPosition) {
  addSaved({placed(atom("a"), 10, 20)});
  atoms.setPosition("a", 300, 400);
  run(atoms.commitAtomEdit("a", "New title", "New body"));
  settle();
  auto row = stored("a");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "New title");
  EXPECT_EQ(row->body, "New body");
  EXPECT_EQ(row->x, 300);
  EXPECT_EQ(row->y, 400);
  // The remaining one of the three is the snapshot addSaved pushed.
  EXPECT_EQ(history.size(), 3u) << "one snapshot for the drag, one for the edit";
}

TEST_F(AtomStoreTest, ColourIsStoredAndRelevanceStaysInMemory) {
  addSaved({atom("a")});
  atoms.setAtomColor("a", "#ff0000");
  atoms.toggleRelevant("a");
  settle();
  EXPECT_EQ(stored("a")->color, "#ff0000");
  EXPECT_TRUE(atoms.find("a")->relevant);
  // Clearing is tested apart from setting: a write that passed over an absent colour would leave
  // the old one in the row, to return at the next load.
  atoms.setAtomColor("a", std::nullopt);
  settle();
  EXPECT_FALSE(stored("a")->color);
}

TEST_F(AtomStoreTest, ABackgroundWriteFailureIsLoggedWithItsTagAndMemoryKeepsTheChange) {
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  addSaved({atom("a")});
  // Without the table the write that setPosition starts has to fail, and setPosition, which
  // returns nothing, cannot report it to its caller.
  exec("DROP TABLE atoms");
  atoms.setPosition("a", 1, 2);
  settle();
  // The sink holds a reference to the local lines, so it is taken out before that goes out of
  // scope, and ahead of the ASSERT, which would leave the test early.
  base::setLogSinkForTesting({});
  EXPECT_EQ(at("a"), (Position{1, 2}));
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the beginning, so this tests the prefix
  // and leaves the database's error text open.
  EXPECT_EQ(lines[0].rfind("[korvi:db] saveAtomPosition ", 0), 0u) << lines[0];
}

// ---- inserting -----------------------------------------------------------------------

TEST_F(AtomStoreTest, InsertAboveTakesThePlaceAndPushesTheSubtreeDown) {
  addSaved({placed(atom("top"), 0, 0), deep(placed(atom("r", "top"), 100, 200), 1),
            deep(placed(atom("k", "r"), 100, 300), 2), deep(atom("g", "k"), 3)});
  const std::string inserted = *atoms.insertAtomAbove("r");
  EXPECT_EQ(parent(inserted), "top");
  EXPECT_EQ(parent("r"), inserted);
  EXPECT_EQ(atoms.find(inserted)->title, NEW_ATOM_TITLE);
  EXPECT_EQ(at(inserted), (Position{100, 200}));
  // The new atom has taken r's place and the subtree moved down by 130: r from 200 to 330, k from
  // 300 to 430. The unplaced g had been put 130 below k, at 430, and so ends at 560.
  EXPECT_EQ(at("r"), (Position{100, 330}));
  EXPECT_EQ(at("k"), (Position{100, 430}));
  EXPECT_EQ(at("g"), (Position{100, 560})) << "placed under k, then moved with it";
  EXPECT_EQ((std::vector<int>{depth(inserted), depth("r"), depth("k"), depth("g")}),
            (std::vector<int>{1, 2, 3, 4}));
  settle();
  EXPECT_FALSE(stored(inserted)) << "written with its first edit";
  // Until the first edit is committed the rows keep the old tree. Writing r now would store a
  // parent id for which there is no row.
  EXPECT_EQ(stored("r")->parent_id, "top");

  run(atoms.commitAtomEdit(inserted, "Between", ""));
  EXPECT_EQ(stored(inserted)->title, "Between");
  EXPECT_EQ(stored("r")->parent_id, inserted) << "the moved subtree is written with it";
  // In memory k went from depth 2 to 3 and from y 300 to 430. If the commit wrote only the new
  // atom and r, k's row would keep the old values.
  EXPECT_EQ(stored("k")->depth, 3);
  EXPECT_EQ(stored("k")->y, 430);
}

TEST_F(AtomStoreTest, WritingAnAtomBelowAnUnwrittenInsertWritesTheInsertToo) {
  addSaved({atom("top"), deep(atom("r", "top"), 1)});
  const std::string above = *atoms.insertAtomAbove("r");
  // The new atom's editor is left without a commit; then r itself is edited.
  run(atoms.commitAtomEdit("r", "Edited", ""));
  ASSERT_TRUE(stored(above)) << "r's stored parent must exist";
  EXPECT_EQ(stored(above)->parent_id, "top");
  EXPECT_EQ(stored("r")->parent_id, above);

  // A child of an unwritten child: committing the inner one writes the chain.
  const std::string outer = *atoms.insertAtomChild("top");
  const std::string inner = *atoms.insertAtomChild(outer);
  run(atoms.commitAtomEdit(inner, "Inner", ""));
  EXPECT_TRUE(stored(outer));
  EXPECT_EQ(stored(inner)->parent_id, outer);
}

TEST_F(AtomStoreTest, InsertChildGoesRightOfTheLastChild) {
  atoms.addAtoms({placed(atom("r"), 100, 100), placed(atom("a", "r"), 50, 230), atom("b", "r")});
  const std::string first = *atoms.insertAtomChild("r");
  // The new child stands 310 to the right of b, 100 + 310 = 410, on the same row as its siblings
  // at y 230.
  EXPECT_EQ(at(first), (Position{410, 230})) << "b, placed under r, stands at x 100";
  EXPECT_EQ(depth(first), 1);
  // The parent here has no children to stand beside, so the new atom goes straight below it: same
  // x, and 230 + 130 = 360.
  EXPECT_EQ(at(*atoms.insertAtomChild(first)), (Position{410, 360}));
}

TEST_F(AtomStoreTest, IntercalateGoesBetweenAnAtomAndAllItsChildren) {
  atoms.addAtoms({placed(atom("r"), 300, 100), deep(placed(atom("a", "r"), 100, 230), 1),
                  deep(placed(atom("b", "r"), 700, 230), 1),
                  deep(placed(atom("a1", "a"), 100, 360), 2)});
  EXPECT_FALSE(atoms.intercalateAtom("a1")) << "nothing below a leaf";
  const std::string mid = *atoms.intercalateAtom("r");
  // The new atom is centred over the children, (100 + 700) / 2 = 400, rather than under r at 300.
  // It takes their row at 230, and they move down by 130 with everything below them.
  EXPECT_EQ(at(mid), (Position{400, 230}));
  EXPECT_EQ(parent("a"), mid);
  EXPECT_EQ(parent("b"), mid);
  EXPECT_EQ(at("a"), (Position{100, 360}));
  EXPECT_EQ(at("a1"), (Position{100, 490}));
  EXPECT_EQ((std::vector<int>{depth(mid), depth("a"), depth("a1")}), (std::vector<int>{1, 2, 3}));
}

TEST_F(AtomStoreTest, DeleteWithDescendantsRemovesRowsAndLinks) {
  addSaved({atom("r"), atom("a", "r"), atom("a1", "a"), atom("b")});
  run(links.createLink("a1", "b", "s1"));
  run(links.createLink("b", "r", "s1"));
  const auto before = history.size();
  // The answer starts with the given atom and goes on with its descendants.
  EXPECT_EQ(atoms.deleteAtomWithDescendants("a"), (std::vector<std::string>{"a", "a1"}));
  EXPECT_EQ(ids(atoms.atoms()), (std::vector<std::string>{"r", "b"}));
  EXPECT_FALSE(atoms.position("a1"));
  // The link from a1 to b lost an end and is gone; the one from b to r still has both.
  EXPECT_EQ(links.links().size(), 1u) << "links go from memory at once";
  EXPECT_EQ(history.size(), before + 1);
  settle();
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"b", "r"}));
  EXPECT_EQ(run(db.loadSkiaLinks("s1")).size(), 1u);
}

TEST_F(AtomStoreTest, DeleteKeepChainOnARootMakesItsChildrenRootsAndWritesThem) {
  addSaved({atom("r"), atom("a", "r"), atom("a1", "a"), atom("b", "r")});
  atoms.deleteAtomKeepChain("r");
  EXPECT_FALSE(parent("a"));
  EXPECT_FALSE(parent("b"));
  // The whole subtree moves up a level, not just the direct children: a and b become roots at
  // depth 0, and a1 follows its parent to 1.
  EXPECT_EQ((std::vector<int>{depth("a"), depth("a1"), depth("b")}), (std::vector<int>{0, 1, 0}));
  settle();
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "a1", "b"}));
  EXPECT_FALSE(stored("a")->parent_id) << "a restart shows the same tree";
  EXPECT_EQ(stored("a1")->depth, 1);
}

TEST_F(AtomStoreTest, AUnitWhoseLaterStatementFailsStoresNothingOfIt) {
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  addSaved({atom("r"), atom("a", "r"), atom("a1", "a")});
  // The trigger lets the delete of r through and stops the insert of a's row, so the unit fails
  // after its first statement has already taken effect.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON atoms WHEN NEW.id = 'a' BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  // A keep-chain delete: the delete of r goes back with the refused rewrite of its child,
  // so the stored tree never names a parent that is gone.
  atoms.deleteAtomKeepChain("r");
  settle();
  base::setLogSinkForTesting({});
  EXPECT_EQ(lines, std::vector<std::string>{"[korvi:db] deleteAtoms refused"});
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "a1", "r"}));
  EXPECT_EQ(stored("a")->parent_id, "r");

  // An undo: the delete of the atom added since goes back with the refused rewrite.
  exec("DROP TRIGGER refuse");
  addSaved({atom("later")});
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON atoms WHEN NEW.id = 'a' BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  EXPECT_THROW(run(atoms.applySnapshot(*history.travel(-1))), std::runtime_error);
  // r is still stored because its delete was rolled back above, although memory no longer has it.
  // later is still stored because the undo's delete of it was rolled back too.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "a1", "later", "r"}));
}

// ---- expanding -----------------------------------------------------------------------

TEST_F(AtomStoreTest, UndoDeletesAtomsAddedSinceAndRestoresOlderPositions) {
  addSaved({placed(atom("a"), 10, 10)});
  atoms.setPosition("a", 500, 500);
  addSaved({atom("later")});
  settle();
  // The history holds a at 10, a at 500, then a with later. This first step's snapshot is dropped
  // unapplied, so the undo jumps two entries at once and must still delete later.
  history.travel(-1);
  auto snapshot = history.travel(-1);
  ASSERT_TRUE(snapshot);
  run(atoms.applySnapshot(*snapshot));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(storedPosition("a"), (Position{10, 10}));

  // The way forward is applied entry by entry: first the dragged position returns, then later.
  run(atoms.applySnapshot(*history.travel(1)));
  run(atoms.applySnapshot(*history.travel(1)));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "later"})) << "redo writes it back";
  EXPECT_EQ(storedPosition("a"), (Position{500, 500}));
}

TEST_F(AtomStoreTest, AddedAndSavedAtomsAreUndoneOnceWrittenAndNotStoredAfterAnEarlyUndo) {
  addSaved({atom("a")});
  const auto before = history.size();
  run(atoms.addAndSaveAtoms({placed(atom("pasted"), 5, 5)}));
  EXPECT_EQ(history.size(), before + 1) << "a snapshot once written";
  EXPECT_EQ(storedPosition("pasted"), (Position{5, 5}));

  // An undo that lands before the write completes takes the atoms away for good: no
  // snapshot follows (it would drop the redo), and the row written meanwhile goes. A unit
  // held at the head of the write chain keeps the paste's write waiting until the undo has
  // changed memory; without it a quick write could finish before the undo is made.
  base::OneShot<void> gate;
  // The lambda captures nothing and takes the gate as a parameter: parameters are kept in the
  // coroutine's frame, while captures would die with the temporary lambda as soon as the task
  // suspends. Copies of the gate share one state, so setValue() below releases the one awaited
  // here.
  base::spawn(
      db.writes().inTurn([](base::OneShot<void> held) -> base::Task<void> { co_await held; }(gate)),
      "gate");
  bool pasted = false;
  base::spawn(
      [](AtomStore& store, bool& flag) -> base::Task<void> {
        co_await store.addAndSaveAtoms({placed(atom("late"), 1, 1)});
        flag = true;
      }(atoms, pasted),
      "paste");
  const auto pushed = history.size();
  bool undone = false;
  base::spawn(
      [](AtomStore& store, Snapshot snapshot, bool& flag) -> base::Task<void> {
        co_await store.applySnapshot(std::move(snapshot));
        flag = true;
      }(atoms, *history.travel(-1), undone),
      "undo");
  gate.setValue();
  while (!pasted || !undone) base::iterateInterfaceLoop(true);
  EXPECT_EQ(history.size(), pushed);
  // pasted goes as well, since the step back led from the snapshot that holds it to the one with a
  // alone.
  EXPECT_EQ(ids(atoms.atoms()), std::vector<std::string>{"a"});
  EXPECT_EQ(storedIds(), std::vector<std::string>{"a"});
}

TEST_F(AtomStoreTest, AtomsUndoneBeforeTheirSaveBeganAreNotStoredAndPushNoSnapshot) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  // addAtoms pushes no snapshot, so the newest history entry holds a and b. One step back leads to
  // a alone, and the undo takes both b and answer out of memory.
  atoms.addAtoms({placed(atom("answer"), 5, 5)});
  // Undone while the caller awaited something else (an answer's session save).
  run(atoms.applySnapshot(*history.travel(-1)));
  const auto pushed = history.size();
  run(atoms.saveAndSnapshot({"answer"}));
  EXPECT_EQ(history.size(), pushed);
  // The size by itself would not show a push: it would drop the redo entry holding b and add a new
  // one, leaving the count as it was.
  EXPECT_TRUE(history.canRedo()) << "the redo is kept";
  EXPECT_EQ(storedIds(), std::vector<std::string>{"a"});
}

TEST_F(AtomStoreTest, UndoKeepsTheAtomsOfAnOpenedSessionInMemoryAndInTheDatabase) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  addSession("s2");
  run(db.saveAtoms({placed(atom("opened", std::nullopt, "s2"), 1, 2)}));
  // As stored atoms, these join both snapshots taken so far, so the step back to the first one
  // still finds opened in it.
  atoms.addAtoms(run(db.loadAtoms("s2")), AtomSource::kStored);

  run(atoms.applySnapshot(*history.travel(-1)));
  EXPECT_TRUE(atoms.find("opened")) << "undo does not take an opened session's atoms away";
  EXPECT_FALSE(atoms.find("b"));
  EXPECT_EQ(run(db.loadAtoms("s2")).size(), 1u);
  EXPECT_FALSE(stored("b"));

  // Reopening the session loads the same atoms again; the history holds them once.
  atoms.clearSession("s2");
  atoms.addAtoms(run(db.loadAtoms("s2")), AtomSource::kStored);
  run(atoms.applySnapshot(*history.travel(1)));
  EXPECT_EQ(ids(atoms.atoms()), (std::vector<std::string>{"a", "b", "opened"}));
}

TEST_F(AtomStoreTest, UndoNeverDeletesAnAtomThatNoSnapshotHeld) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  // An atom written by someone else and added without a snapshot.
  run(db.saveAtoms({atom("unsnapshotted")}));
  // Added as an edit but neither written by this store nor held by a snapshot. The undo may take
  // it out of memory, but its row is not the store's to delete; b's is.
  atoms.addAtoms({atom("unsnapshotted")});
  run(atoms.applySnapshot(*history.travel(-1)));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "unsnapshotted"}));
}

TEST_F(AtomStoreTest, UndoAfterDeletingASessionStillWritesTheOthers) {
  addSession("s2");
  addSaved({atom("gone", std::nullopt, "s2")});
  addSaved({atom("a")});
  addSaved({atom("b")});
  // Forgetting the session also takes gone out of the earlier snapshots. Otherwise the undo below
  // would bring it back and write it for a session that no longer exists.
  atoms.forgetSession("s2");
  run(db.deleteSession("s2"));
  atoms.setPosition("a", 7, 7);
  settle();
  run(atoms.applySnapshot(*history.travel(-1)));
  EXPECT_FALSE(atoms.find("gone"));
  EXPECT_EQ(storedPosition("a"), (Position{60, 60}));
}

TEST_F(AtomStoreTest, QuickUndosLeaveTheDatabaseAsTheLastOne) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  addSaved({atom("c")});
  bool firstDone = false;
  // The first undo leads to a and b, the second to a alone. Both are under way together, and if
  // the first one's rewrite ran last it would store b again after the second had deleted it.
  base::spawn(
      [](AtomStore& store, Snapshot snapshot, bool& done) -> base::Task<void> {
        co_await store.applySnapshot(std::move(snapshot));
        done = true;
      }(atoms, *history.travel(-1), firstDone),
      "first undo");
  run(atoms.applySnapshot(*history.travel(-1)));
  while (!firstDone) base::iterateInterfaceLoop(true);
  EXPECT_EQ(ids(atoms.atoms()), std::vector<std::string>{"a"});
  EXPECT_EQ(storedIds(), std::vector<std::string>{"a"})
      << "the first undo's writes come before the second's";
}

TEST_F(AtomStoreTest, WritesDuringAnUndosRewriteAreStoredAfterIt) {
  // More atoms than one insert statement holds, so that the undo's rewrite takes several.
  std::vector<model::Atom> many;
  for (int i = 0; i < 100; ++i) many.push_back(placed(atom("a" + std::to_string(i)), 0, i));
  addSaved(many);
  addSaved({atom("later")});
  int done = 0;
  auto await = [](base::Task<void> work, int& count) -> base::Task<void> {
    co_await std::move(work);
    ++count;
  };
  base::spawn(await(atoms.applySnapshot(*history.travel(-1)), done), "undo");
  // The undo is still writing when this drag is made. A drag stored ahead of the rewrite's last
  // statement would be overwritten with the snapshot's (0, 99).
  atoms.setPosition("a99", 777, 888);
  base::spawn(await(atoms.commitAtomEdit("a98", "Edited", ""), done), "edit");
  while (done < 2) base::iterateInterfaceLoop(true);
  // done counts the undo and the edit only; the drag writes in the background and has to be waited
  // for separately.
  settle();
  EXPECT_EQ(stored("a98")->title, "Edited");
  EXPECT_EQ(at("a99"), (Position{777, 888}));
  EXPECT_EQ(storedPosition("a99"), (Position{777, 888})) << "the database matches memory";
}

TEST_F(AtomStoreTest, AnUndoRightAfterALargeKeepChainDeleteLeavesTheRowsAsTheUndo) {
  // The rewrite names the atoms in list order, the delete in tree order (children, then
  // their descendants), so each writes b's children in a different statement of its 40.
  std::vector<model::Atom> tree{atom("r")};
  for (int i = 0; i < 50; ++i) tree.push_back(deep(atom("b" + std::to_string(i), "b"), 2));
  tree.push_back(deep(atom("a", "r"), 1));
  tree.push_back(deep(atom("b", "r"), 1));
  for (int i = 0; i < 50; ++i) tree.push_back(deep(atom("a" + std::to_string(i), "a"), 2));
  addSaved(tree);
  atoms.setPosition("r", 5, 5);
  settle();
  // Not settled on purpose: the delete's rewrite, which puts b0 at depth 1, must still be pending
  // when the undo, which puts it back at 2, hands over its own.
  atoms.deleteAtomKeepChain("r");
  run(atoms.applySnapshot(*history.travel(-1)));
  settle();
  EXPECT_EQ(depth("b0"), 2);
  expectStoredAsMemory();
}

TEST_F(AtomStoreTest, AFailedUndoPassesTheErrorWithMemoryAlreadyRestored) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  exec("DROP TABLE atoms");
  // Memory is changed before the write is tried, so the error reaches the caller when b has
  // already left memory.
  EXPECT_THROW(run(atoms.applySnapshot(*history.travel(-1))), std::runtime_error);
  EXPECT_EQ(ids(atoms.atoms()), std::vector<std::string>{"a"});
  // The next undo or redo is not held up by the failed one.
  EXPECT_THROW(run(atoms.applySnapshot(*history.travel(1))), std::runtime_error);
  EXPECT_EQ(ids(atoms.atoms()), (std::vector<std::string>{"a", "b"}));
}

// ---- parent cycles -------------------------------------------------------------------

TEST_F(AtomStoreTest, CyclicParentsFromAnImportEndEveryWalk) {
  // x and y name each other; z hangs below y; self names itself.
  atoms.addAtoms({atom("x", "y"), atom("y", "x"), atom("z", "y"), atom("self", "self")},
                 AtomSource::kStored);
  for (const char* id : {"x", "y", "z", "self"}) EXPECT_TRUE(atoms.position(id)) << id;
  // From z the walk goes up to y, then x, whose parent y has been seen, and stops there. Root
  // first, that gives x, y.
  EXPECT_EQ(ids(atoms.getAncestors("z")), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(atoms.getAncestors("self").empty());
  atoms.renumberDepths("x", 5);
  // The depth given is the one for the children of x, not for x itself: y gets 5 and z, below y,
  // gets 6.
  EXPECT_EQ(depth("y"), 5);
  EXPECT_EQ(depth("z"), 6);
  // This lengthens the cycle: the new atom hangs from y, and x now hangs from the new atom.
  atoms.insertAtomAbove("x");
  clipboard.copy("y");
  // The four are y, its children z and the new atom, and x below that; the walk ends where x leads
  // back to y.
  EXPECT_EQ(clipboard.entries().back().atoms.size(), 4u);
  atoms.deleteAtomKeepChain("self");
  atoms.deleteAtomWithDescendants("y");
  // With self already deleted, the descendants of y are all that was left, so removing y empties
  // the list.
  EXPECT_EQ(atoms.atoms().size(), 0u);
  settle();
}

TEST_F(AtomStoreTest, ADeepChainIsPlacedAndWalkedWithoutRecursion) {
  std::vector<model::Atom> chain{atom("n0")};
  // Each atom hangs from the one before it, so a recursive walk would need a call frame for every
  // one of the 20000.
  for (int i = 1; i < 20000; ++i)
    chain.push_back(atom("n" + std::to_string(i), "n" + std::to_string(i - 1)));
  atoms.addAtoms(std::move(chain));
  // The first two steps down are 130 each, 60 + 2 * 130 = 320 for n2, and the 19997 atoms after it
  // add 72 each.
  EXPECT_EQ(at("n19999").y, 320 + 72 * 19997);
  EXPECT_EQ(atoms.getAncestors("n19999").size(), 19999u);
}

}  // namespace
}  // namespace store
