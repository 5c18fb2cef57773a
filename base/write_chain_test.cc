/*
 * Exercises the write ordering primitives on the real interface loop, without a database. Test
 * units stop at gates the test opens by hand, so it decides when each may finish, and they leave
 * entries in a shared trace that shows the resulting order. Failures that escape background work
 * are caught through a log sink. A trace, its gates and the chain must outlive the units that use
 * them, so each test lets its units finish before it returns.
 */
#include "base/write_chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"

namespace base {
namespace {

// A unit that records its start, waits for its gate, then records its end or fails.
Task<void> unit(std::vector<std::string>& trace, std::string name, OneShot<void> gate, bool fails) {
  // Recorded before the first suspension, so this entry shows the moment the unit was allowed to
  // begin.
  trace.push_back(name + " starts");
  co_await gate;
  if (fails) throw std::runtime_error(name + " failed");
  trace.push_back(name + " ends");
}

// Collects log lines in `log` for the length of one test. The destructor resets the sink, because
// the installed lambda holds a pointer to this fixture.
class WriteChainTest : public ::testing::Test {
 protected:
  WriteChainTest() {
    setLogSinkForTesting([this](std::string_view line) { log.emplace_back(line); });
  }
  ~WriteChainTest() override { setLogSinkForTesting({}); }
  std::vector<std::string> log;
};

TEST_F(WriteChainTest, UnitsRunOneAtATimeInTheOrderHandedOverAndAFailureHoldsUpNone) {
  WriteChain chain;
  BackgroundWork background;
  std::vector<std::string> trace;
  OneShot<void> first, second, third;
  // Each start runs its work up to the first suspension, so these three calls fix the order: the
  // first unit finds the chain free, the other two queue.
  background.start(chain.inTurn(unit(trace, "first", first, false)), "[first]");
  background.start(chain.inTurn(unit(trace, "second", second, true)), "[second]");
  background.start(chain.inTurn(unit(trace, "third", third, false)), "[third]");
  EXPECT_EQ(trace, std::vector<std::string>{"first starts"}) << "the later units wait";
  // The gates open in reverse, so the order in the trace can only come from the chain.
  third.setValue();
  second.setValue();
  first.setValue();
  runUntilComplete(background.idle());
  // The second unit has no "ends" entry because it throws before recording one, yet the third
  // still starts.
  EXPECT_EQ(trace, (std::vector<std::string>{"first starts", "first ends", "second starts",
                                             "third starts", "third ends"}));
  EXPECT_EQ(log, std::vector<std::string>{"[second] second failed"});

  // Awaited in turn, the failure reaches the caller; the chain is free again after it.
  OneShot<void> open;
  // A gate opened beforehand lets a unit pass straight through, so one gate serves both units
  // below.
  open.setValue();
  EXPECT_THROW(runUntilComplete(chain.inTurn(unit(trace, "awaited", open, true))),
               std::runtime_error);
  runUntilComplete(chain.inTurn(unit(trace, "last", open, false)));
  EXPECT_EQ(trace.back(), "last ends");
}

TEST_F(WriteChainTest, IdleWaitsForWorkStartedMeanwhileAndAFailedWorkIsLogged) {
  BackgroundWork background;
  std::vector<std::string> trace;
  OneShot<void> gate, later;
  background.start(unit(trace, "failing", gate, true), "[korvi:db] unit");
  bool idle = false;
  spawn(
      [](BackgroundWork& work, bool& done) -> Task<void> {
        co_await work.idle();
        done = true;
      }(background, idle),
      "idle");
  background.start(unit(trace, "later", later, false), "[later]");
  // Ends only the failing work: the count drops from 2 to 1, which must not release the idle
  // waiter.
  gate.setValue();
  while (log.empty()) iterateInterfaceLoop(true);
  EXPECT_EQ(log, std::vector<std::string>{"[korvi:db] unit failing failed"});
  // Extra turns that do not block give a wrongly released waiter the chance to resume and show
  // itself.
  for (int i = 0; i < 10; ++i) iterateInterfaceLoop(false);
  EXPECT_FALSE(idle) << "the later work still runs";
  later.setValue();
  while (!idle) iterateInterfaceLoop(true);
  EXPECT_EQ(trace, (std::vector<std::string>{"failing starts", "later starts", "later ends"}));
}

TEST_F(WriteChainTest, TheChainIsIdleOnceNoUnitRunsOrWaitsNorAnyHandedOverMeanwhile) {
  WriteChain chain;
  runUntilComplete(chain.idle());  // nothing handed over: at once

  BackgroundWork background;
  std::vector<std::string> trace;
  OneShot<void> first, second, third;
  background.start(chain.inTurn(unit(trace, "first", first, false)), "[first]");
  background.start(chain.inTurn(unit(trace, "second", second, true)), "[second]");
  bool idle = false;
  spawn(
      [](WriteChain& writes, bool& done) -> Task<void> {
        co_await writes.idle();
        done = true;
      }(chain, idle),
      "idle");
  first.setValue();
  second.setValue();
  // Handed over before the second unit has finished: the chain is not idle in between.
  background.start(chain.inTurn(unit(trace, "third", third, false)), "[third]");
  while (trace.size() < 4) iterateInterfaceLoop(true);
  // Four trace entries mean the third unit has started: "first starts", "first ends", "second
  // starts", "third starts". It now holds the chain at its closed gate.
  for (int i = 0; i < 10; ++i) iterateInterfaceLoop(false);
  EXPECT_FALSE(idle);
  third.setValue();
  while (!idle) iterateInterfaceLoop(true);
  EXPECT_EQ(trace.back(), "third ends");
}

TEST_F(WriteChainTest, FinishesWithinAnswersWhetherTheWorkEndedBeforeTheLimit) {
  OneShot<void> open;
  open.setValue();
  std::vector<std::string> trace;
  // The limit is far longer than the work needs, so a true answer comes from the work and not from
  // the timer.
  EXPECT_TRUE(runUntilComplete(
      finishesWithin(unit(trace, "quick", open, false), std::chrono::seconds(30), "[quick]")));
  EXPECT_TRUE(runUntilComplete(
      finishesWithin(unit(trace, "failing", open, true), std::chrono::seconds(30), "[failing]")));
  EXPECT_EQ(log, std::vector<std::string>{"[failing] failing failed"});

  // Stays closed past the 20 ms limit, so the timer settles the answer first.
  OneShot<void> never;
  EXPECT_FALSE(runUntilComplete(
      finishesWithin(unit(trace, "slow", never, false), std::chrono::milliseconds(20), "[slow]")));
  never.setValue();  // the work goes on after the limit
  while (trace.back() != "slow ends") iterateInterfaceLoop(true);
}

TEST_F(WriteChainTest, AWaitListReleasesOrFailsEveryWaiterAtOnce) {
  WaitList list;
  auto first = list.wait();
  auto second = list.wait();
  // Released before anyone awaits: a waiter keeps its result, so the later co_await still
  // completes.
  list.release();
  runUntilComplete([](OneShot<void> a, OneShot<void> b) -> Task<void> {
    co_await a;
    co_await b;
  }(first, second));
  // Registered after the release, which emptied the list, so fail() reaches this waiter alone.
  auto failing = list.wait();
  list.fail(std::make_exception_ptr(std::runtime_error("could not open")));
  EXPECT_THROW(runUntilComplete([](OneShot<void> w) -> Task<void> { co_await w; }(failing)),
               std::runtime_error);
}

}  // namespace
}  // namespace base
