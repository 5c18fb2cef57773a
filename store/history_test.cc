/*
 * Drives the undo stack through its public calls: pushes build states, travel walks the cursor,
 * and at() reads a snapshot without moving it. The helpers reduce snapshots to titles or plain
 * atom values, so that states can be compared by content. One test replays random edits beside a
 * plain list of copied states that serves as a model. Each test builds its own History, so no
 * state passes between them.
 */
#include "store/history.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace store {
namespace {

AtomPtr makeAtom(const std::string& id, const std::string& title = "t",
                 const std::string& session = "s1") {
  model::Atom a;
  a.id = id;
  a.title = title;
  a.session_id = session;
  return std::make_shared<const model::Atom>(std::move(a));
}

// Copies the atoms out of their pointers, so that == compares them by value and not by address.
std::vector<model::Atom> values(const std::vector<AtomPtr>& atoms) {
  std::vector<model::Atom> out;
  for (const auto& a : atoms) out.push_back(*a);
  return out;
}

std::vector<std::string> titles(const Snapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& a : snapshot.atoms()) out.push_back(a->title);
  return out;
}

TEST(HistoryTest, CursorRulesAtBothEndsAndAfterAPush) {
  History history;
  EXPECT_EQ(history.cursor(), -1);
  EXPECT_FALSE(history.travel(-1));
  EXPECT_FALSE(history.travel(1));

  for (int i = 0; i < 3; ++i) history.push({makeAtom("a", std::to_string(i))}, {});
  EXPECT_TRUE(history.canUndo());
  EXPECT_FALSE(history.canRedo());
  EXPECT_FALSE(history.travel(1)) << "redo at the newest snapshot";
  EXPECT_EQ(history.cursor(), 2);

  EXPECT_EQ(titles(*history.travel(-1)), std::vector<std::string>{"1"});
  EXPECT_EQ(titles(*history.travel(-1)), std::vector<std::string>{"0"});
  EXPECT_FALSE(history.travel(-1)) << "undo at cursor 0";
  EXPECT_EQ(history.cursor(), 0);
  EXPECT_TRUE(history.canRedo());

  // The cursor is 0 here, so the push discards snapshots "1" and "2" and puts "new" at index 1,
  // which gives size 2.
  history.push({makeAtom("a", "new")}, {});
  EXPECT_FALSE(history.canRedo()) << "a push after undos discards the redo branch";
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(titles(history.at(1)), std::vector<std::string>{"new"});
}

TEST(HistoryTest, TheFiftyFirstPushDropsTheOldest) {
  History history;
  // Pushes titles "0" to "50"; the last push drops "0" and leaves "1" to "50" at indices 0 to 49.
  for (int i = 0; i < 51; ++i) history.push({makeAtom("a", std::to_string(i))}, {});
  EXPECT_EQ(history.size(), HISTORY_LIMIT);
  EXPECT_EQ(history.cursor(), 49);
  EXPECT_EQ(titles(history.at(0)), std::vector<std::string>{"1"});
  // From cursor 49 the loop undoes 49 times down to 0 and ends when the next travel returns
  // nothing.
  int undos = 0;
  while (history.travel(-1)) ++undos;
  EXPECT_EQ(undos, 49);
}

TEST(HistoryTest, EachChangeNotifiesOnce) {
  History history;
  int changes = 0;
  auto subscription = history.subscribe([&] { ++changes; });
  history.push({makeAtom("a")}, {});
  // An equal atom in a new object still counts as a change: two pushes and the undo from cursor 1
  // to 0 make 3.
  history.push({makeAtom("a")}, {});
  (void)history.travel(-1);
  (void)history.travel(-1);  // outside the stack: no change
  EXPECT_EQ(changes, 3);
}

// Snapshots share chunks with their predecessors. Whatever the edits, each snapshot must
// still read back exactly the state it was pushed with.
TEST(HistoryTest, SnapshotsReadBackTheirStateUnderRandomEdits) {
  std::mt19937 random(7);
  std::vector<AtomPtr> live;
  PositionMap positions;
  for (int i = 0; i < 150; ++i) {
    live.push_back(makeAtom("a" + std::to_string(i)));
    if (i % 3) positions["a" + std::to_string(i)] = Position{double(i), double(-i)};
  }
  History history;
  std::vector<std::pair<std::vector<model::Atom>, PositionMap>> expected;
  int next = 1000;
  for (int step = 0; step < 120; ++step) {
    // Reads live.size() at each call, since the edits change it. live must not be empty, or size()
    // - 1 would wrap around; inserts balance removals, so it stays near 150.
    auto pick = [&] {
      return std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(random);
    };
    switch (step % 5) {
      case 0: {  // edit one atom
        auto index = pick();
        live[index] = makeAtom(live[index]->id, "edit" + std::to_string(step));
        break;
      }
      case 1: {  // insert in the middle
        auto at = live.begin() + static_cast<std::ptrdiff_t>(pick());
        live.insert(at, makeAtom("n" + std::to_string(next++)));
        break;
      }
      case 2: {  // remove one
        auto index = pick();
        // The id has to be read before the erase below: afterwards live[index] is the next atom or
        // lies past the end.
        positions.erase(live[index]->id);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        break;
      }
      case 3:  // move one, and keep a position for an id that names no atom
        positions[live[pick()]->id] = Position{double(step), 1};
        positions["loose" + std::to_string(step)] = Position{2, double(step)};
        break;
      case 4:  // undo once now and then, so that pushes grow from older snapshots
        // The first time, steps 0 to 3 have left four snapshots and cursor 3. The undo moves the
        // cursor to 2, `expected` shrinks to 3 entries, and the push below brings both back to 4.
        // Without the resize the model would keep the branch that the push discards.
        if (auto older = history.travel(-1)) {
          live = older->atoms();
          positions = older->positions();
          expected.resize(static_cast<std::size_t>(history.cursor() + 1));
        }
        break;
    }
    history.push(live, positions);
    expected.emplace_back(values(live), positions);
    // Mirrors the drop of the oldest snapshot. Five steps add four states, so 120 steps run well
    // past the limit of 50.
    if (expected.size() > HISTORY_LIMIT) expected.erase(expected.begin());
    ASSERT_EQ(history.size(), expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(values(history.at(i).atoms()), expected[i].first) << "snapshot " << i;
    EXPECT_EQ(history.at(i).positions(), expected[i].second) << "snapshot " << i;
  }
}

TEST(HistoryTest, UnchangedAtomsAreSharedNotCopied) {
  std::vector<AtomPtr> live;
  for (int i = 0; i < 100; ++i) live.push_back(makeAtom("a" + std::to_string(i)));
  History history;
  history.push(live, {});
  live[50] = makeAtom("a50", "changed");
  history.push(live, {});
  auto first = history.at(0).atoms();
  auto second = history.at(1).atoms();
  EXPECT_EQ(first[0].get(), second[0].get());
  EXPECT_EQ(first[99].get(), second[99].get());
  EXPECT_EQ(first[50]->title, "t") << "the older snapshot keeps the older value";
  EXPECT_EQ(second[50]->title, "changed");
}

TEST(HistoryTest, AdoptedAtomsJoinEverySnapshotThatLacksThem) {
  History history;
  auto a = makeAtom("a");
  history.push({a}, {});
  history.push({a, makeAtom("edit")}, {});
  auto loaded = makeAtom("loaded", "t", "s2");
  history.adopt({a, loaded}, {{"loaded", Position{5, 6}}});
  for (std::size_t i = 0; i < history.size(); ++i) {
    auto atoms = history.at(i).atoms();
    ASSERT_EQ(atoms.back()->id, "loaded") << i;
    EXPECT_EQ(
        std::count_if(atoms.begin(), atoms.end(), [](const AtomPtr& x) { return x->id == "a"; }), 1)
        << "an atom a snapshot holds is not added twice";
    EXPECT_EQ(history.at(i).positions().at("loaded"), (Position{5, 6}));
  }
  // "edit" is in the second snapshot only, which is enough to be held; "never" is in none.
  EXPECT_EQ(history.held({"loaded", "edit", "never"}),
            (std::unordered_set<std::string>{"loaded", "edit"}));
}

TEST(HistoryTest, DroppingASessionRemovesItsAtomsFromEverySnapshot) {
  History history;
  std::vector<AtomPtr> live;
  // Odd numbers belong to "gone", which leaves 20 of 40 atoms, spread over more than one chunk of
  // 32. The second snapshot adds another "gone" atom, so both end with the same 20.
  for (int i = 0; i < 40; ++i)
    live.push_back(makeAtom("x" + std::to_string(i), "t", i % 2 ? "gone" : "kept"));
  history.push(live, {});
  live.push_back(makeAtom("y", "t", "gone"));
  history.push(live, {});
  history.dropSession("gone");
  for (std::size_t i = 0; i < history.size(); ++i) {
    auto atoms = history.at(i).atoms();
    EXPECT_EQ(atoms.size(), 20u);
    for (const auto& atom : atoms) EXPECT_EQ(atom->session_id, "kept");
  }
}

}  // namespace
}  // namespace store
