#include "store/atom_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "store/stores_testing.h"

namespace store {
namespace {

class AtomStoreTest : public StoresFixture {
 protected:
  int depth(const std::string& id) { return atoms.find(id)->depth; }
  std::optional<std::string> parent(const std::string& id) { return atoms.find(id)->parent_id; }
  std::vector<std::string> ids(const std::vector<AtomPtr>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a->id);
    return out;
  }
  // The stored row of an atom as the database loads it.
  std::optional<model::Atom> stored(const std::string& id) {
    for (auto& a : run(db.loadAtoms("s1"))) {
      if (a.id == id) return a;
    }
    return std::nullopt;
  }
  static model::Atom deep(model::Atom a, int d) {
    a.depth = d;
    return a;
  }
  model::Atom withRaw(model::Atom a, std::string raw) {
    a.raw_content = std::move(raw);
    return a;
  }
  // Every stored row of "s1" is the atom in memory, and no other row is stored.
  void expectStoredAsMemory() {
    auto rows = run(db.loadAtoms("s1"));
    EXPECT_EQ(rows.size(), atoms.atoms().size());
    for (const auto& row : rows) {
      auto kept = atoms.find(row.id);
      if (!kept) {
        ADD_FAILURE() << row.id << " is stored but not in memory";
        continue;
      }
      EXPECT_EQ(row.parent_id, kept->parent_id) << row.id;
      EXPECT_EQ(row.depth, kept->depth) << row.id;
      EXPECT_EQ(row.children_parsed, kept->children_parsed) << row.id;
      EXPECT_EQ((Position{row.x.value_or(-1), row.y.value_or(-1)}), at(row.id)) << row.id;
    }
  }
};

// ---- placement -----------------------------------------------------------------------

TEST_F(AtomStoreTest, PlacesANewAtomBelowTheSessionsContent) {
  atoms.addAtoms({atom("first")});
  EXPECT_EQ(at("first"), (Position{60, 60})) << "an empty session starts at the margin";
  EXPECT_EQ(atoms.find("first")->x, 60);

  atoms.addAtoms({placed(atom("low"), 300, 400), atom("other", std::nullopt, "s2")});
  EXPECT_EQ(at("other"), (Position{60, 60})) << "other sessions do not count";
  atoms.addAtoms({atom("next")});
  EXPECT_EQ(at("next"), (Position{60, 554}));
}

TEST_F(AtomStoreTest, PlacesARootWithChildrenAsColumnsLeavingOneEmpty) {
  atoms.addAtoms({atom("root"), atom("c1", "root"), atom("g1", "c1"), atom("g2", "c1"),
                  atom("c2", "root"), atom("c3", "root"), atom("leaf")});
  EXPECT_EQ(at("c1"), (Position{60, 190}));
  EXPECT_EQ(at("g1"), (Position{60, 320})) << "a child's subtree is a column below it";
  EXPECT_EQ(at("g2"), (Position{60, 392}));
  EXPECT_EQ(at("c2"), (Position{370, 190}));
  EXPECT_EQ(at("c3"), (Position{680, 190}));
  EXPECT_EQ(at("root"), (Position{370, 60}));
  EXPECT_EQ(at("leaf"), (Position{60 + 4 * 310, 60})) << "column 3 stays empty";
}

TEST_F(AtomStoreTest, PlacesNewChildrenOfAPlacedParentInAColumnBelowIt) {
  atoms.addAtoms({placed(atom("p"), 500, 200)});
  atoms.addAtoms({atom("a", "p"), atom("b", "p"), atom("a1", "a"), atom("c", "p")});
  EXPECT_EQ(at("a"), (Position{500, 330}));
  EXPECT_EQ(at("a1"), (Position{500, 380}));
  EXPECT_EQ(at("b"), (Position{500, 452}));
  EXPECT_EQ(at("c"), (Position{500, 502}));
}

TEST_F(AtomStoreTest, ClusterLayoutCentresChildrenInARowAndBackInAColumn) {
  addSaved({placed(atom("p"), 500, 200), placed(atom("a", "p"), 0, 0), placed(atom("b", "p"), 0, 0),
            placed(atom("n", "p"), 0, 0), placed(atom("c", "p"), 0, 0)});
  // A noise child stays where it is.
  atoms.addAtoms({[] {
    auto a = placed(atom("noise", "p"), 9, 9);
    a.noise = true;
    return a;
  }()});
  const auto before = history.size();
  atoms.toggleCluster("p");
  EXPECT_TRUE(atoms.clusterAtomIds().contains("p"));
  EXPECT_EQ(at("noise"), (Position{9, 9}));
  settle();
  // "n" is a plain child too: four children at 280 apart, centred under 500.
  EXPECT_EQ(at("a"), (Position{80, 330}));
  EXPECT_EQ(at("c"), (Position{920, 330}));
  EXPECT_EQ(storedPosition("c"), (Position{920, 330}));
  EXPECT_EQ(history.size(), before + 1);

  atoms.toggleCluster("p");
  EXPECT_EQ(at("a"), (Position{500, 330}));
  EXPECT_EQ(at("b"), (Position{500, 402}));
  EXPECT_EQ(at("c"), (Position{500, 546}));
}

TEST_F(AtomStoreTest, ClusterOfThreeChildrenMatchesTheCanvasRow) {
  atoms.addAtoms({placed(atom("p"), 500, 200), placed(atom("a", "p"), 0, 0),
                  placed(atom("b", "p"), 0, 0), placed(atom("c", "p"), 0, 0)});
  atoms.toggleCluster("p");
  EXPECT_EQ(at("a"), (Position{220, 330}));
  EXPECT_EQ(at("b"), (Position{500, 330}));
  EXPECT_EQ(at("c"), (Position{780, 330}));
  atoms.toggleCluster("p");
  EXPECT_EQ(at("c"), (Position{500, 474}));
  settle();
}

// ---- derived values ------------------------------------------------------------------

TEST_F(AtomStoreTest, VisibleAtomsFollowTheActiveAtomAndLeaveNoiseOut) {
  auto noisy = atom("mid", "root");
  noisy.noise = true;
  atoms.addAtoms({atom("root"), noisy, atom("me", "mid"), atom("kid", "me"), atom("other")});
  EXPECT_EQ(ids(atoms.visibleAtoms()), (std::vector<std::string>{"root", "me", "kid", "other"}));
  atoms.setActive("me");
  EXPECT_EQ(ids(atoms.visibleAtoms()), (std::vector<std::string>{"root", "me", "kid"}));
  EXPECT_EQ(ids(atoms.breadcrumb()), (std::vector<std::string>{"root", "mid"}));
  EXPECT_EQ(atoms.shadowAtomIds(), (std::unordered_set<std::string>{"mid", "other"}));
  atoms.setActive("gone");
  EXPECT_TRUE(atoms.visibleAtoms().empty());
}

TEST_F(AtomStoreTest, SelectionAndPopupRules) {
  atoms.addAtoms({atom("a"), atom("b")});
  atoms.setExpanded("a");
  atoms.setExpanded("a");
  EXPECT_FALSE(atoms.expandedAtomId()) << "a second open closes it";
  atoms.setExpanded("a");
  atoms.setHead("b");
  EXPECT_EQ(atoms.headAtomId(), "b");
  EXPECT_EQ(atoms.activeAtomId(), "b");
  EXPECT_FALSE(atoms.expandedAtomId()) << "selecting closes the popup";
}

// ---- content and positions -----------------------------------------------------------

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
  EXPECT_EQ(history.size(), 3u) << "one snapshot for the drag, one for the edit";
}

TEST_F(AtomStoreTest, ColourIsStoredAndRelevanceStaysInMemory) {
  addSaved({atom("a")});
  atoms.setAtomColor("a", "#ff0000");
  atoms.toggleRelevant("a");
  settle();
  EXPECT_EQ(stored("a")->color, "#ff0000");
  EXPECT_TRUE(atoms.find("a")->relevant);
  atoms.setAtomColor("a", std::nullopt);
  settle();
  EXPECT_FALSE(stored("a")->color);
}

TEST_F(AtomStoreTest, ABackgroundWriteFailureIsLoggedWithItsTagAndMemoryKeepsTheChange) {
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  addSaved({atom("a")});
  exec("DROP TABLE atoms");
  atoms.setPosition("a", 1, 2);
  settle();
  base::setLogSinkForTesting({});
  EXPECT_EQ(at("a"), (Position{1, 2}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[korvi:db] saveAtomPosition ", 0), 0u) << lines[0];
}

// ---- inserting -----------------------------------------------------------------------

TEST_F(AtomStoreTest, InsertAboveTakesThePlaceAndPushesTheSubtreeDown) {
  addSaved({placed(atom("top"), 0, 0), deep(placed(atom("r", "top"), 100, 200), 1),
            deep(placed(atom("k", "r"), 100, 300), 2), deep(atom("g", "k"), 3)});
  atoms.insertAtomAbove("r");
  const std::string inserted = *atoms.insertingAtomId();
  EXPECT_EQ(atoms.expandedAtomId(), inserted);
  EXPECT_EQ(parent(inserted), "top");
  EXPECT_EQ(parent("r"), inserted);
  EXPECT_EQ(atoms.find(inserted)->title, NEW_ATOM_TITLE);
  EXPECT_EQ(at(inserted), (Position{100, 200}));
  EXPECT_EQ(at("r"), (Position{100, 330}));
  EXPECT_EQ(at("k"), (Position{100, 430}));
  EXPECT_EQ(at("g"), (Position{100, 560})) << "placed under k, then moved with it";
  EXPECT_EQ((std::vector<int>{depth(inserted), depth("r"), depth("k"), depth("g")}),
            (std::vector<int>{1, 2, 3, 4}));
  settle();
  EXPECT_FALSE(stored(inserted)) << "written with its first edit";
  EXPECT_EQ(stored("r")->parent_id, "top");

  run(atoms.commitAtomEdit(inserted, "Between", ""));
  EXPECT_EQ(stored(inserted)->title, "Between");
  EXPECT_EQ(stored("r")->parent_id, inserted) << "the moved subtree is written with it";
  EXPECT_EQ(stored("k")->depth, 3);
  EXPECT_EQ(stored("k")->y, 430);
}

TEST_F(AtomStoreTest, WritingAnAtomBelowAnUnwrittenInsertWritesTheInsertToo) {
  addSaved({atom("top"), deep(atom("r", "top"), 1)});
  atoms.insertAtomAbove("r");
  const std::string above = *atoms.insertingAtomId();
  // The new atom's editor is left without a commit; then r itself is edited.
  run(atoms.commitAtomEdit("r", "Edited", ""));
  ASSERT_TRUE(stored(above)) << "r's stored parent must exist";
  EXPECT_EQ(stored(above)->parent_id, "top");
  EXPECT_EQ(stored("r")->parent_id, above);

  // A child of an unwritten child: committing the inner one writes the chain.
  atoms.insertAtomChild("top");
  const std::string outer = *atoms.insertingAtomId();
  atoms.insertAtomChild(outer);
  const std::string inner = *atoms.insertingAtomId();
  run(atoms.commitAtomEdit(inner, "Inner", ""));
  EXPECT_TRUE(stored(outer));
  EXPECT_EQ(stored(inner)->parent_id, outer);
}

TEST_F(AtomStoreTest, InsertChildGoesRightOfTheLastChild) {
  atoms.addAtoms({placed(atom("r"), 100, 100), placed(atom("a", "r"), 50, 230), atom("b", "r")});
  atoms.insertAtomChild("r");
  const std::string first = *atoms.insertingAtomId();
  EXPECT_EQ(at(first), (Position{410, 230})) << "b, placed under r, stands at x 100";
  EXPECT_EQ(depth(first), 1);
  atoms.insertAtomChild(first);
  EXPECT_EQ(at(*atoms.insertingAtomId()), (Position{410, 360}));
}

TEST_F(AtomStoreTest, IntercalateGoesBetweenAnAtomAndAllItsChildren) {
  atoms.addAtoms({placed(atom("r"), 300, 100), deep(placed(atom("a", "r"), 100, 230), 1),
                  deep(placed(atom("b", "r"), 700, 230), 1),
                  deep(placed(atom("a1", "a"), 100, 360), 2)});
  atoms.intercalateAtom("a1");
  EXPECT_FALSE(atoms.insertingAtomId()) << "nothing below a leaf";
  atoms.intercalateAtom("r");
  const std::string mid = *atoms.insertingAtomId();
  EXPECT_EQ(at(mid), (Position{400, 230}));
  EXPECT_EQ(parent("a"), mid);
  EXPECT_EQ(parent("b"), mid);
  EXPECT_EQ(at("a"), (Position{100, 360}));
  EXPECT_EQ(at("a1"), (Position{100, 490}));
  EXPECT_EQ((std::vector<int>{depth(mid), depth("a"), depth("a1")}), (std::vector<int>{1, 2, 3}));
}

TEST_F(AtomStoreTest, InsertRootAtomIsWrittenAtOncePlacedBelowTheContent) {
  addSaved({placed(atom("a"), 60, 100)});
  auto created = run(atoms.insertRootAtom("s1"));
  EXPECT_EQ(at(created.id), (Position{60, 254}));
  EXPECT_EQ(atoms.insertingAtomId(), created.id);
  EXPECT_TRUE(created.children_parsed);
  EXPECT_EQ(stored(created.id)->y, 254);
}

// ---- deleting ------------------------------------------------------------------------

TEST_F(AtomStoreTest, DeleteWithDescendantsRemovesRowsAndLinks) {
  addSaved({atom("r"), atom("a", "r"), atom("a1", "a"), atom("b")});
  run(links.createLink("a1", "b", "s1"));
  run(links.createLink("b", "r", "s1"));
  atoms.setActive("a1");
  atoms.toggleCollapse("a");
  const auto before = history.size();
  atoms.deleteAtomWithDescendants("a");
  EXPECT_EQ(ids(atoms.atoms()), (std::vector<std::string>{"r", "b"}));
  EXPECT_FALSE(atoms.activeAtomId());
  EXPECT_TRUE(atoms.collapsedAtomIds().empty());
  EXPECT_FALSE(atoms.position("a1"));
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
  EXPECT_EQ((std::vector<int>{depth("a"), depth("a1"), depth("b")}), (std::vector<int>{0, 1, 0}));
  settle();
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "a1", "b"}));
  EXPECT_FALSE(stored("a")->parent_id) << "a restart shows the same tree";
  EXPECT_EQ(stored("a1")->depth, 1);
}

// ---- expanding -----------------------------------------------------------------------

TEST_F(AtomStoreTest, DeepParseAddsSavesAndSnapshotsTheChildrenWithContext) {
  addSaved({atom("root"), atom("p1", "root"), atom("p2", "p1"),
            [&] {
              auto a = atom("parent", "p2");
              a.body = "parent body";
              return a;
            }(),
            withRaw(atom("me", "parent"), "some text")});
  std::optional<model::DecomposeContext> seen;
  script.calls.decomposeAtom = [&](model::Atom a, std::string session,
                                   std::optional<model::DecomposeContext> c) {
    seen = c;
    return base::ready(std::vector<model::Atom>{withRaw(atom("k1", a.id, session), "x"),
                                                withRaw(atom("k2", a.id, session), "y")});
  };
  const auto before = history.size();
  run(atoms.deepParseAtom("me"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->parentTitle, "Title parent");
  EXPECT_EQ(seen->parentBody, "parent body");
  EXPECT_EQ(seen->ancestorTitles, (std::vector<std::string>{"Title p1", "Title p2"}));
  EXPECT_EQ(atoms.lastDeepParseParentId(), "me");
  EXPECT_TRUE(atoms.deepParsingIds().empty());
  EXPECT_EQ(history.size(), before + 1);
  EXPECT_TRUE(stored("me")->children_parsed);
  EXPECT_TRUE(stored("k1") && stored("k2"));
  EXPECT_EQ(stored("k1")->x, at("k1").x);

  run(atoms.deepParseAtom("me"));
  EXPECT_EQ(script.callCount, 1) << "an expanded atom is not expanded again";
}

TEST_F(AtomStoreTest, DeepParseDoesNothingWithoutRawContentOrWhileRunning) {
  addSaved({atom("empty"), withRaw(atom("busy"), "text")});
  run(atoms.deepParseAtom("empty"));
  EXPECT_EQ(script.callCount, 0);

  base::OneShot<std::vector<model::Atom>> reply;
  script.calls.decomposeAtom = [&](model::Atom, std::string, std::optional<model::DecomposeContext>)
      -> base::Task<std::vector<model::Atom>> { co_return co_await reply; };
  bool firstDone = false;
  base::spawn(
      [](AtomStore& store, bool& done) -> base::Task<void> {
        co_await store.deepParseAtom("busy");
        done = true;
      }(atoms, firstDone),
      "first");
  EXPECT_TRUE(atoms.deepParsingIds().contains("busy"));
  run(atoms.deepParseAtom("busy"));
  EXPECT_EQ(script.callCount, 1) << "a second call while the first runs does nothing";
  reply.setValue(std::vector<model::Atom>{});
  while (!firstDone) base::iterateInterfaceLoop(true);
  EXPECT_FALSE(atoms.deepParsingIds().contains("busy"));
}

TEST_F(AtomStoreTest, ADeepParseRepeatingTheAtomAddsNothingButMarksItParsed) {
  addSaved({withRaw(atom("me"), "  Same\n text ")});
  script.calls.decomposeAtom = [&](model::Atom a, std::string s,
                                   std::optional<model::DecomposeContext> c) {
    EXPECT_FALSE(c) << "a root has no context";
    return base::ready(std::vector<model::Atom>{withRaw(atom("copy", a.id, s), "Same text")});
  };
  run(atoms.deepParseAtom("me"));
  EXPECT_EQ(atoms.atoms().size(), 1u);
  EXPECT_TRUE(atoms.find("me")->children_parsed);
  EXPECT_TRUE(stored("me")->children_parsed);
  EXPECT_FALSE(atoms.lastDeepParseParentId());
}

TEST_F(AtomStoreTest, AFailedExpansionLeavesTheBusySetAndPassesTheError) {
  addSaved({withRaw(atom("me"), "text")});
  script.calls.decomposeAtom =
      [](model::Atom, std::string,
         std::optional<model::DecomposeContext>) -> base::Task<std::vector<model::Atom>> {
    throw std::runtime_error("reply is not a list");
    co_return std::vector<model::Atom>{};
  };
  EXPECT_THROW(run(atoms.deepParseAtom("me")), std::runtime_error);
  EXPECT_TRUE(atoms.deepParsingIds().empty());
  EXPECT_FALSE(atoms.find("me")->children_parsed) << "the user may try again";
}

TEST_F(AtomStoreTest, AnAtomDeletedWhileTheModelWorksGetsNothingAdded) {
  auto unstructured = atom("page");
  unstructured.unstructured = true;
  addSaved({withRaw(atom("me"), "text"), unstructured});
  base::OneShot<std::vector<model::Atom>> reply;
  script.calls.decomposeAtom = [&](model::Atom, std::string, std::optional<model::DecomposeContext>)
      -> base::Task<std::vector<model::Atom>> { co_return co_await reply; };
  base::OneShot<std::optional<std::vector<model::Atom>>> retried;
  script.calls.retryFirstLevel =
      [&](model::Atom, std::string) -> base::Task<std::optional<std::vector<model::Atom>>> {
    co_return co_await retried;
  };
  int done = 0;
  auto await = [](base::Task<void> work, int& count) -> base::Task<void> {
    co_await std::move(work);
    ++count;
  };
  base::spawn(await(atoms.deepParseAtom("me"), done), "deep parse");
  base::spawn(await(atoms.retryUnstructured("page"), done), "retry");
  atoms.deleteAtomWithDescendants("me");
  atoms.deleteAtomWithDescendants("page");
  const auto snapshots = history.size();
  reply.setValue(std::vector<model::Atom>{atom("k1", "me")});
  retried.setValue(std::vector<model::Atom>{atom("k2", "page")});
  while (done < 2) base::iterateInterfaceLoop(true);
  settle();
  EXPECT_TRUE(atoms.atoms().empty());
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(history.size(), snapshots);
  EXPECT_TRUE(atoms.deepParsingIds().empty());
  EXPECT_TRUE(atoms.retryingIds().empty());
}

TEST_F(AtomStoreTest, ExploreSyntacticPassesTheChainAndMayRunAgain) {
  auto top = atom("top");
  top.body = "top body";
  auto me = atom("me", "mid");
  me.children_parsed = true;
  addSaved({top, atom("mid", "top"), me});
  std::vector<model::ChainLink> chain;
  int round = 0;
  script.calls.decomposeInChain = [&](model::Atom a, std::vector<model::ChainLink> c,
                                      std::string s) {
    chain = c;
    return base::ready(std::vector<model::Atom>{atom("k" + std::to_string(++round), a.id, s)});
  };
  run(atoms.exploreSyntactic("me"));
  run(atoms.exploreSyntactic("me"));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].text, "top body");
  EXPECT_EQ(chain[1].text, "Title mid") << "an empty body gives the title";
  EXPECT_EQ(atoms.lightningTarget()->atomId, "me");
  EXPECT_EQ(ids(atoms.children("me")), (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(AtomStoreTest, SyntacticExpansionDropsAFirstChildRepeatingTheAtom) {
  addSaved({withRaw(atom("me"), "<h1>A</h1> body")});
  script.calls.splitAtomSyntactic = [&](model::Atom a, std::string s) {
    return base::ready(std::vector<model::Atom>{withRaw(atom("same", a.id, s), "<h1>A</h1>\nbody"),
                                                withRaw(atom("sub", "same", s), "b")});
  };
  run(atoms.expandAtomHtml("me"));
  EXPECT_FALSE(atoms.find("same"));
  EXPECT_EQ(parent("sub"), "me");
  EXPECT_EQ(stored("sub")->parent_id, "me");
}

TEST_F(AtomStoreTest, MarkdownExpansionWithNoStructureStillMarksParsed) {
  addSaved({withRaw(atom("me"), "plain")});
  script.calls.splitAtomMarkdown = [](model::Atom, std::string) {
    return base::ready(std::vector<model::Atom>{});
  };
  const auto before = history.size();
  run(atoms.expandAtomMarkdown("me"));
  EXPECT_TRUE(stored("me")->children_parsed);
  EXPECT_EQ(history.size(), before + 1);
}

TEST_F(AtomStoreTest, RetryUnstructuredWithAndWithoutAResult) {
  auto root = withRaw(atom("root"), "page");
  root.unstructured = true;
  root.body = "page text";
  addSaved({root, [&] {
              auto other = atom("other");
              other.unstructured = true;
              other.body = "x";
              return other;
            }()});
  script.calls.retryFirstLevel = [&](model::Atom a, std::string s) {
    std::optional<std::vector<model::Atom>> result;
    if (a.id == "root") result = std::vector<model::Atom>{atom("part", a.id, s)};
    return base::ready(result);
  };
  run(atoms.retryUnstructured("root"));
  EXPECT_FALSE(atoms.find("root")->unstructured);
  EXPECT_EQ(atoms.find("root")->body, "");
  EXPECT_TRUE(stored("root")->children_parsed);
  EXPECT_TRUE(stored("part"));

  run(atoms.retryUnstructured("other"));
  EXPECT_EQ(atoms.find("other")->body, RETRY_FAILED_BODY);
  EXPECT_TRUE(atoms.find("other")->unstructured);
  EXPECT_TRUE(atoms.retryingIds().empty());

  run(atoms.retryUnstructured("root"));
  EXPECT_EQ(script.callCount, 2) << "no longer marked";
  atoms.dismissUnstructured("other");
  EXPECT_FALSE(atoms.find("other")->unstructured);
  EXPECT_EQ(atoms.find("other")->body, "");
}

// ---- undo ----------------------------------------------------------------------------

TEST_F(AtomStoreTest, UndoDeletesAtomsAddedSinceAndRestoresOlderPositions) {
  addSaved({placed(atom("a"), 10, 10)});
  atoms.setPosition("a", 500, 500);
  addSaved({atom("later")});
  settle();
  history.travel(-1);
  auto snapshot = history.travel(-1);
  ASSERT_TRUE(snapshot);
  atoms.setActive("a");
  run(atoms.applySnapshot(*snapshot));
  EXPECT_FALSE(atoms.activeAtomId());
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(storedPosition("a"), (Position{10, 10}));

  run(atoms.applySnapshot(*history.travel(1)));
  run(atoms.applySnapshot(*history.travel(1)));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "later"})) << "redo writes it back";
  EXPECT_EQ(storedPosition("a"), (Position{500, 500}));
}

TEST_F(AtomStoreTest, UndoKeepsTheAtomsOfAnOpenedSessionInMemoryAndInTheDatabase) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  addSession("s2");
  run(db.saveAtoms({placed(atom("opened", std::nullopt, "s2"), 1, 2)}));
  atoms.addAtoms(run(db.loadAtoms("s2")), AtomSource::Stored);

  run(atoms.applySnapshot(*history.travel(-1)));
  EXPECT_TRUE(atoms.find("opened")) << "undo does not take an opened session's atoms away";
  EXPECT_FALSE(atoms.find("b"));
  EXPECT_EQ(run(db.loadAtoms("s2")).size(), 1u);
  EXPECT_FALSE(stored("b"));

  // Reopening the session loads the same atoms again; the history holds them once.
  atoms.clearSession("s2");
  atoms.addAtoms(run(db.loadAtoms("s2")), AtomSource::Stored);
  run(atoms.applySnapshot(*history.travel(1)));
  EXPECT_EQ(ids(atoms.atoms()), (std::vector<std::string>{"a", "b", "opened"}));
}

TEST_F(AtomStoreTest, UndoNeverDeletesAnAtomThatNoSnapshotHeld) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  // An atom written by someone else and added without a snapshot.
  run(db.saveAtoms({atom("unsnapshotted")}));
  atoms.addAtoms({atom("unsnapshotted")});
  run(atoms.applySnapshot(*history.travel(-1)));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a", "unsnapshotted"}));
}

TEST_F(AtomStoreTest, UndoAfterDeletingASessionStillWritesTheOthers) {
  addSession("s2");
  addSaved({atom("gone", std::nullopt, "s2")});
  addSaved({atom("a")});
  addSaved({atom("b")});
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
  atoms.setPosition("a99", 777, 888);
  base::spawn(await(atoms.commitAtomEdit("a98", "Edited", ""), done), "edit");
  while (done < 2) base::iterateInterfaceLoop(true);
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
  atoms.deleteAtomKeepChain("r");
  run(atoms.applySnapshot(*history.travel(-1)));
  settle();
  EXPECT_EQ(depth("b0"), 2);
  expectStoredAsMemory();
}

TEST_F(AtomStoreTest, AnUndoDuringAnExpansionsSaveTakesItsChildrenOutOfTheDatabaseToo) {
  addSaved({withRaw(atom("me"), "one. two.")});
  atoms.setPosition("me", 5, 5);
  settle();
  base::OneShot<std::vector<model::Atom>> reply;
  script.calls.decomposeAtom = [&](model::Atom, std::string, std::optional<model::DecomposeContext>)
      -> base::Task<std::vector<model::Atom>> { co_return co_await reply; };
  bool done = false;
  base::spawn(
      [](base::Task<void> work, bool& flag) -> base::Task<void> {
        co_await std::move(work);
        flag = true;
      }(atoms.deepParseAtom("me"), done),
      "deep parse");
  reply.setValue(std::vector<model::Atom>{atom("k1", "me"), atom("k2", "me")});
  // The children are in memory as soon as the model answers; their save is then on its way.
  while (!atoms.find("k1")) base::iterateInterfaceLoop(true);
  run(atoms.applySnapshot(*history.travel(-1)));
  while (!done) base::iterateInterfaceLoop(true);
  settle();
  EXPECT_FALSE(atoms.find("k1"));
  EXPECT_FALSE(atoms.find("me")->children_parsed) << "the user may expand it again";
  EXPECT_EQ(storedIds(), std::vector<std::string>{"me"}) << "a restart shows no undone child";
  expectStoredAsMemory();
  EXPECT_TRUE(history.travel(1)) << "the late expansion leaves the redo alone";
}

TEST_F(AtomStoreTest, AFailedUndoPassesTheErrorWithMemoryAlreadyRestored) {
  addSaved({atom("a")});
  addSaved({atom("b")});
  exec("DROP TABLE atoms");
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
                 AtomSource::Stored);
  for (const char* id : {"x", "y", "z", "self"}) EXPECT_TRUE(atoms.position(id)) << id;
  EXPECT_EQ(ids(atoms.getAncestors("z")), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(atoms.getAncestors("self").empty());
  atoms.setActive("z");
  EXPECT_EQ(atoms.visibleAtoms().size(), 3u);
  atoms.renumberDepths("x", 5);
  EXPECT_EQ(depth("y"), 5);
  EXPECT_EQ(depth("z"), 6);
  atoms.insertAtomAbove("x");
  clipboard.copy("y");
  EXPECT_EQ(clipboard.entries().back().atoms.size(), 4u);
  atoms.deleteAtomKeepChain("self");
  atoms.deleteAtomWithDescendants("y");
  EXPECT_EQ(atoms.atoms().size(), 0u);
  settle();
}

TEST_F(AtomStoreTest, ADeepChainIsPlacedAndWalkedWithoutRecursion) {
  std::vector<model::Atom> chain{atom("n0")};
  for (int i = 1; i < 20000; ++i)
    chain.push_back(atom("n" + std::to_string(i), "n" + std::to_string(i - 1)));
  atoms.addAtoms(std::move(chain));
  EXPECT_EQ(at("n19999").y, 320 + 72 * 19997);
  EXPECT_EQ(atoms.getAncestors("n19999").size(), 19999u);
}

// ---- observation ---------------------------------------------------------------------

TEST_F(AtomStoreTest, EachChangeNotifiesOnce) {
  int changes = 0;
  auto subscription = atoms.subscribe([&] { ++changes; });
  atoms.addAtoms({placed(atom("p"), 0, 0), placed(atom("a", "p"), 0, 0)});
  atoms.toggleCluster("p");
  atoms.insertAtomChild("p");
  atoms.deleteAtomWithDescendants("a");
  EXPECT_EQ(changes, 4);
  settle();
}

}  // namespace
}  // namespace store
