/*
 * Checks the expansions against scripted model functions, looking for the outcome in memory, in
 * the database and in the undo history. A test saves its atoms, sets the model function it needs
 * in script.calls and runs the expansion. To act in the middle of one, it holds the model's answer
 * back in a OneShot, makes its change while the expansion waits, then releases the answer and
 * turns the interface loop until the work is done.
 */
#include "store/expansion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/stores_testing.h"

namespace store {
namespace {

using ExpansionTest = StoresFixture;

TEST_F(ExpansionTest, DeepParseAddsSavesAndSnapshotsTheChildrenWithContext) {
  // The line runs root, p1, p2, parent, me, which is one ancestor more than the context has room
  // for.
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
  run(expansions.deepParseAtom("me"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->parentTitle, "Title parent");
  EXPECT_EQ(seen->parentBody, "parent body");
  // The root is left out: only the two nearest above the parent are listed, and the parent itself
  // goes by title and body.
  EXPECT_EQ(seen->ancestorTitles, (std::vector<std::string>{"Title p1", "Title p2"}));
  EXPECT_EQ(expansions.lastDeepParseParentId(), "me");
  EXPECT_TRUE(expansions.deepParsingIds().empty());
  // One snapshot covers both children, so a single undo takes back the whole expansion.
  EXPECT_EQ(history.size(), before + 1);
  EXPECT_TRUE(stored("me")->children_parsed);
  EXPECT_TRUE(stored("k1") && stored("k2"));
  // The child is saved with the position it has in memory.
  EXPECT_EQ(stored("k1")->x, at("k1").x);

  run(expansions.deepParseAtom("me"));
  EXPECT_EQ(script.callCount, 1) << "an expanded atom is not expanded again";
}

TEST_F(ExpansionTest, DeepParseDoesNothingWithoutRawContentOrWhileRunning) {
  addSaved({atom("empty"), withRaw(atom("busy"), "text")});
  run(expansions.deepParseAtom("empty"));
  EXPECT_EQ(script.callCount, 0);

  base::OneShot<std::vector<model::Atom>> reply;
  // The lambda is a coroutine that reaches reply through its capture, so it must stay in
  // script.calls while a call to it is under way.
  script.calls.decomposeAtom = [&](model::Atom, std::string, std::optional<model::DecomposeContext>)
      -> base::Task<std::vector<model::Atom>> { co_return co_await reply; };
  bool firstDone = false;
  base::spawn(
      [](Expansions& store, bool& done) -> base::Task<void> {
        co_await store.deepParseAtom("busy");
        done = true;
      }(expansions, firstDone),
      "first");
  // spawn() has already run the expansion as far as its wait for the reply, so the busy mark can
  // be seen without turning the loop.
  EXPECT_TRUE(expansions.deepParsingIds().contains("busy"));
  run(expansions.deepParseAtom("busy"));
  EXPECT_EQ(script.callCount, 1) << "a second call while the first runs does nothing";
  // An empty answer is enough to let the first call finish.
  reply.setValue(std::vector<model::Atom>{});
  while (!firstDone) base::iterateInterfaceLoop(true);
  EXPECT_FALSE(expansions.deepParsingIds().contains("busy"));
}

TEST_F(ExpansionTest, ADeepParseRepeatingTheAtomAddsNothingButMarksItParsed) {
  addSaved({withRaw(atom("me"), "  Same\n text ")});
  script.calls.decomposeAtom = [&](model::Atom a, std::string s,
                                   std::optional<model::DecomposeContext> c) {
    EXPECT_FALSE(c) << "a root has no context";
    // The texts differ only in white space, so the copy counts as a repeat.
    return base::ready(std::vector<model::Atom>{withRaw(atom("copy", a.id, s), "Same text")});
  };
  run(expansions.deepParseAtom("me"));
  EXPECT_EQ(atoms.atoms().size(), 1u);
  EXPECT_TRUE(atoms.find("me")->children_parsed);
  EXPECT_TRUE(stored("me")->children_parsed);
  // Set only when children were added, so the canvas has nothing to lay out.
  EXPECT_FALSE(expansions.lastDeepParseParentId());
}

TEST_F(ExpansionTest, AFailedExpansionLeavesTheBusySetAndPassesTheError) {
  addSaved({withRaw(atom("me"), "text")});
  script.calls.decomposeAtom =
      [](model::Atom, std::string,
         std::optional<model::DecomposeContext>) -> base::Task<std::vector<model::Atom>> {
    throw std::runtime_error("reply is not a list");
    // Never reached, but it makes the lambda a coroutine, so the error arrives through the task as
    // a real model failure would, and not from the call itself.
    co_return std::vector<model::Atom>{};
  };
  EXPECT_THROW(run(expansions.deepParseAtom("me")), std::runtime_error);
  EXPECT_TRUE(expansions.deepParsingIds().empty());
  // The mark is set only after the model has answered, so an error before that leaves the atom
  // open to another attempt.
  EXPECT_FALSE(atoms.find("me")->children_parsed) << "the user may try again";
}

TEST_F(ExpansionTest, AnAtomDeletedWhileTheModelWorksGetsNothingAdded) {
  // The second atom takes the same case through the retry, which has its own code and busy set.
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
  // Captures nothing and keeps the task and the counter reference as parameters, so both stay
  // valid in the coroutine's frame.
  auto await = [](base::Task<void> work, int& count) -> base::Task<void> {
    co_await std::move(work);
    ++count;
  };
  base::spawn(await(expansions.deepParseAtom("me"), done), "deep parse");
  base::spawn(await(expansions.retryUnstructured("page"), done), "retry");
  // Both expansions are waiting for their answers by now, so the atoms vanish under them.
  atoms.deleteAtomWithDescendants("me");
  atoms.deleteAtomWithDescendants("page");
  // Counted after the deletions, so that only a snapshot pushed by the late answers would change
  // it.
  const auto snapshots = history.size();
  // The answers must still come, or the two coroutines would never finish.
  reply.setValue(std::vector<model::Atom>{atom("k1", "me")});
  retried.setValue(std::vector<model::Atom>{atom("k2", "page")});
  while (done < 2) base::iterateInterfaceLoop(true);
  settle();
  EXPECT_TRUE(atoms.atoms().empty());
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(history.size(), snapshots);
  EXPECT_TRUE(expansions.deepParsingIds().empty());
  EXPECT_TRUE(expansions.retryingIds().empty());
}

TEST_F(ExpansionTest, ExploreSyntacticPassesTheChainAndMayRunAgain) {
  auto top = atom("top");
  top.body = "top body";
  auto me = atom("me", "mid");
  // Already parsed, which would stop the other three expansions but not this one.
  me.children_parsed = true;
  addSaved({top, atom("mid", "top"), me});
  std::vector<model::ChainLink> chain;
  int round = 0;
  script.calls.decomposeInChain = [&](model::Atom a, std::vector<model::ChainLink> c,
                                      std::string s) {
    chain = c;
    // The counter gives each round a new id, k1 and then k2, so the second child cannot be taken
    // for the first.
    return base::ready(std::vector<model::Atom>{atom("k" + std::to_string(++round), a.id, s)});
  };
  run(expansions.exploreSyntactic("me"));
  run(expansions.exploreSyntactic("me"));
  // The chain runs from the top down and leaves out the atom itself, which is passed separately.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].text, "top body");
  EXPECT_EQ(chain[1].text, "Title mid") << "an empty body gives the title";
  // The second run adds to the first one's children and does not replace them.
  EXPECT_EQ(ids(atoms.children("me")), (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(ExpansionTest, SyntacticExpansionDropsAFirstChildRepeatingTheAtom) {
  addSaved({withRaw(atom("me"), "<h1>A</h1> body")});
  script.calls.splitAtomSyntactic = [&](model::Atom a, std::string s) {
    // The line break stands where the atom has a space, so this child counts as a repeat although
    // the strings differ.
    return base::ready(std::vector<model::Atom>{withRaw(atom("same", a.id, s), "<h1>A</h1>\nbody"),
                                                withRaw(atom("sub", "same", s), "b")});
  };
  run(expansions.expandAtomHtml("me"));
  EXPECT_FALSE(atoms.find("same"));
  EXPECT_EQ(parent("sub"), "me");
  // The new parent must reach the database too, or the child would name one that was never stored.
  EXPECT_EQ(stored("sub")->parent_id, "me");
}

TEST_F(ExpansionTest, MarkdownExpansionWithNoStructureStillMarksParsed) {
  addSaved({withRaw(atom("me"), "plain")});
  script.calls.splitAtomMarkdown = [](model::Atom, std::string) {
    return base::ready(std::vector<model::Atom>{});
  };
  const auto before = history.size();
  run(expansions.expandAtomMarkdown("me"));
  EXPECT_TRUE(stored("me")->children_parsed);
  // The parsed mark is a change of its own, so a snapshot is pushed even without children.
  EXPECT_EQ(history.size(), before + 1);
}

TEST_F(ExpansionTest, RetryUnstructuredWithAndWithoutAResult) {
  auto root = withRaw(atom("root"), "page");
  root.unstructured = true;
  root.body = "page text";
  addSaved({root, [&] {
              // It has no raw content, which a retry does not ask for: the unstructured mark is
              // enough.
              auto other = atom("other");
              other.unstructured = true;
              other.body = "x";
              return other;
            }()});
  script.calls.retryFirstLevel = [&](model::Atom a, std::string s) {
    std::optional<std::vector<model::Atom>> result;
    // Only the root gets a list; for the other atom the result stays nullopt, the failed case.
    if (a.id == "root") result = std::vector<model::Atom>{atom("part", a.id, s)};
    return base::ready(result);
  };
  run(expansions.retryUnstructured("root"));
  EXPECT_FALSE(atoms.find("root")->unstructured);
  EXPECT_EQ(atoms.find("root")->body, "");
  EXPECT_TRUE(stored("root")->children_parsed);
  EXPECT_TRUE(stored("part"));

  run(expansions.retryUnstructured("other"));
  EXPECT_EQ(atoms.find("other")->body, kRetryFailedBody);
  // A failed retry changes only the body, so the atom can still be dismissed below.
  EXPECT_TRUE(atoms.find("other")->unstructured);
  EXPECT_TRUE(expansions.retryingIds().empty());

  run(expansions.retryUnstructured("root"));
  // One call for each atom so far; the third retry stops before the model because the root's mark
  // is cleared.
  EXPECT_EQ(script.callCount, 2) << "no longer marked";
  expansions.dismissUnstructured("other");
  EXPECT_FALSE(atoms.find("other")->unstructured);
  EXPECT_EQ(atoms.find("other")->body, "");
}

// ---- undo ----------------------------------------------------------------------------

// ---- with undo -----------------------------------------------------------------------

TEST_F(ExpansionTest, AnUndoDuringAnExpansionsSaveTakesItsChildrenOutOfTheDatabaseToo) {
  addSaved({withRaw(atom("me"), "one. two.")});
  atoms.setPosition("me", 5, 5);
  settle();
  base::OneShot<std::vector<model::Atom>> reply;
  // Holding the answer back lets the test choose the moment of the undo, between the children's
  // arrival in memory and the end of their save.
  script.calls.decomposeAtom = [&](model::Atom, std::string, std::optional<model::DecomposeContext>)
      -> base::Task<std::vector<model::Atom>> { co_return co_await reply; };
  bool done = false;
  base::spawn(
      [](base::Task<void> work, bool& flag) -> base::Task<void> {
        co_await std::move(work);
        flag = true;
      }(expansions.deepParseAtom("me"), done),
      "deep parse");
  reply.setValue(std::vector<model::Atom>{atom("k1", "me"), atom("k2", "me")});
  // The children are in memory as soon as the model answers; their save is then on its way.
  while (!atoms.find("k1")) base::iterateInterfaceLoop(true);
  // The expansion pushes its snapshot only after its save, so one step back leads to a state from
  // before it, without the children and with the atom unparsed.
  run(atoms.applySnapshot(*history.travel(-1)));
  while (!done) base::iterateInterfaceLoop(true);
  settle();
  EXPECT_FALSE(atoms.find("k1"));
  // The undo also takes back the parsed mark; had it stayed, a new deep parse would stop at once.
  EXPECT_FALSE(atoms.find("me")->children_parsed) << "the user may expand it again";
  EXPECT_EQ(storedIds(), std::vector<std::string>{"me"}) << "a restart shows no undone child";
  expectStoredAsMemory();
  // The redo survives because addExpansion() reports that the expansion no longer holds, and no
  // snapshot is pushed on top of the undo.
  EXPECT_TRUE(history.travel(1)) << "the late expansion leaves the redo alone";
}

}  // namespace
}  // namespace store
