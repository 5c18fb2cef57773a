/*
 * Checks how an atom's subtree is copied into a clipboard entry, pasted under a target or at a
 * point, and how a pending drop follows its entry. Each test starts from the same four-atom tree.
 * Copying stores depth, position and parent relative to the copied atom, and pasting turns them
 * back into absolute atoms with new ids. Entries are addressed by index, so removing one shifts
 * those after it.
 */
#include "store/clipboard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/stores_testing.h"

namespace store {
namespace {

class ClipboardTest : public StoresFixture {
 protected:
  // A root at (250, -130) with two children at (100, 0) and (400, 0), and a grandchild.
  void SetUp() override {
    auto root = placed(atom("root"), 250, -130);
    // A nonzero depth here shows that copying rebases depths: 2 becomes 0 and the grandchild's 4
    // becomes 2.
    root.depth = 2;
    root.color = "#123456";
    auto left = placed(atom("left", "root"), 100, 0);
    left.depth = 3;
    left.body = "left body";
    left.relevant = true;
    auto right = placed(atom("right", "root"), 400, 0);
    right.depth = 3;
    auto grand = placed(atom("grand", "left"), 100, 130);
    grand.depth = 4;
    // Grand is added before right, so the breadth-first order the copy test expects cannot come
    // from insertion order.
    atoms.addAtoms({root, left, grand, right});
  }
};

TEST_F(ClipboardTest, CopyTakesTheSubtreeBreadthFirstRelativeToTheCopiedAtom) {
  clipboard.copy("unknown");
  EXPECT_FALSE(clipboard.hasContent());
  clipboard.copy("root");
  ASSERT_TRUE(clipboard.hasContent());
  const ClipEntry& entry = clipboard.entries()[0];
  EXPECT_EQ(entry.rootTitle, "Title root");
  ASSERT_EQ(entry.atoms.size(), 4u);
  struct Row {
    std::string title;
    int depth;
    std::optional<std::size_t> parent;
    double x, y;
  };
  // Parents are indexes into the entry's own list: grand's 1 is left. Offsets subtract the root's
  // position, so left gives 100 - 250 = -150 and 0 - (-130) = 130.
  const std::vector<Row> expected{{"Title root", 0, std::nullopt, 0, 0},
                                  {"Title left", 1, 0, -150, 130},
                                  {"Title right", 1, 0, 150, 130},
                                  {"Title grand", 2, 1, -150, 260}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entry.atoms[i].title, expected[i].title) << i;
    EXPECT_EQ(entry.atoms[i].depth, expected[i].depth) << i;
    EXPECT_EQ(entry.atoms[i].parentIndex, expected[i].parent) << i;
    EXPECT_EQ(entry.atoms[i].relX, expected[i].x) << i;
    EXPECT_EQ(entry.atoms[i].relY, expected[i].y) << i;
  }
  EXPECT_TRUE(entry.atoms[1].relevant);
  EXPECT_EQ(entry.atoms[1].body, "left body");
}

TEST_F(ClipboardTest, PasteAsChildGoesBelowAChildlessTargetOrRightOfItsChildren) {
  clipboard.copy("root");
  atoms.addAtoms({placed(atom("target"), 500, 200)});
  auto pasted = clipboard.pasteAsChild(0, "target", "s1");
  ASSERT_EQ(pasted.size(), 4u);
  EXPECT_EQ(pasted[0].parent_id, "target");
  EXPECT_EQ(pasted[0].depth, 1);
  // A childless target at (500, 200) puts the pasted root 130 below it; the stored offsets then
  // apply, so left lands at (500 - 150, 330 + 130).
  EXPECT_EQ((Position{*pasted[0].x, *pasted[0].y}), (Position{500, 330}));
  EXPECT_EQ((Position{*pasted[1].x, *pasted[1].y}), (Position{350, 460}));
  EXPECT_EQ((Position{*pasted[2].x, *pasted[2].y}), (Position{650, 460}));
  EXPECT_EQ(pasted[1].parent_id, pasted[0].id);
  EXPECT_EQ(pasted[3].parent_id, pasted[1].id);
  EXPECT_EQ(pasted[3].depth, 3);
  // Timestamps rise by one along the list, and loadAtoms sorts by timestamp, so the order survives
  // a reload.
  EXPECT_EQ(pasted[3].timestamp, pasted[0].timestamp + 3);
  EXPECT_FALSE(pasted[0].color) << "colours are not copied";

  // With children, right of the rightmost one; a child without a position counts at the
  // target's x.
  atoms.addAtoms({placed(atom("k1", "target"), 800, 330)});
  auto beside = clipboard.pasteAsChild(0, "target", "s1");
  // Measured from k1, the rightmost child: 800 + 310, not from the target's 500.
  EXPECT_EQ(*beside[0].x, 1110);
  EXPECT_TRUE(clipboard.pasteAsChild(0, "missing", "s1").empty());
  EXPECT_TRUE(clipboard.pasteAsChild(5, "target", "s1").empty());
}

TEST_F(ClipboardTest, PastesAreIndependentSubtreesWithFreshIds) {
  clipboard.copy("left");
  clipboard.copy("left");
  // Copying the same atom twice makes two entries; nothing is merged.
  ASSERT_EQ(clipboard.entries().size(), 2u);
  auto first = clipboard.buildPasteAtoms(0, "s2", 10, 20);
  auto second = clipboard.buildPasteAtoms(0, "s2", 10, 20);
  ASSERT_EQ(first.size(), 2u);
  std::set<std::string> ids;
  for (const auto& list : {first, second}) {
    for (const auto& a : list) ids.insert(a.id);
  }
  // Two pastes of two atoms each; a reused id would shrink the set.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_FALSE(first[0].parent_id);
  EXPECT_EQ(first[0].session_id, "s2");
  // Left is now the root at (10, 20), so grand keeps only its offset of (0, 130).
  EXPECT_EQ((Position{*first[1].x, *first[1].y}), (Position{10, 150}));
  EXPECT_EQ(first[1].depth, 1);
  // With two entries, index 2 is the first one out of range.
  EXPECT_TRUE(clipboard.buildPasteAtoms(2, "s2", 0, 0).empty());

  // A pasted subtree, added, saved and snapshotted as the canvas does, reaches the database.
  addSession("s2");
  addSaved(first);
  EXPECT_EQ(storedIds().size(), 2u);
}

TEST_F(ClipboardTest, RemovingKeepsThePendingDropOnItsEntry) {
  for (int i = 0; i < 3; ++i) clipboard.copy("right");
  clipboard.startDrop(2);
  clipboard.remove(0);
  EXPECT_EQ(clipboard.pendingDropIndex(), 1u) << "the former entry 2";
  clipboard.remove(1);
  EXPECT_FALSE(clipboard.pendingDropIndex()) << "removing the pending entry ends drop mode";
  clipboard.startDrop(0);
  clipboard.remove(0);
  EXPECT_FALSE(clipboard.hasContent());
  EXPECT_FALSE(clipboard.pendingDropIndex());

  int changes = 0;
  auto subscription = clipboard.subscribe([&] { ++changes; });
  clipboard.copy("right");
  clipboard.startDrop(0);
  clipboard.cancelDrop();
  EXPECT_FALSE(clipboard.pendingDropIndex());
  // One notification each for the copy, the start of the drop and its cancelling.
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace store
