/*
 * Checks the order of listener calls, the effect of subscribing and unsubscribing during an emit,
 * the logging of a listener that throws, and handles and emitters that outlive their signal.
 * Listeners record into locals that are compared after the emits, which works because emit calls
 * them before it returns.
 */
#include "base/signal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"

namespace base {
namespace {

TEST(SignalTest, EveryListenerGetsEachValueInSubscriptionOrderWhileSubscribed) {
  Signal<const std::string&> pages("pages");
  std::vector<std::string> calls;
  auto first = pages.subscribe([&](const std::string& page) { calls.push_back("a:" + page); });
  auto second = pages.subscribe([&](const std::string& page) { calls.push_back("b:" + page); });
  pages.emit("1");
  first.reset();
  first.reset();  // a second reset does nothing
  pages.emit("2");
  {
    // Moving empties `second`, so the subscription now ends with this inner scope.
    Subscription moved = std::move(second);
    pages.emit("3");
  }
  pages.emit("4");  // the moved-to handle ended it
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1", "b:2", "b:3"}));
  EXPECT_FALSE(pages.hasListeners());
}

TEST(SignalTest, AThrowingListenerIsLoggedAndTheOthersStillRun) {
  Signal<const std::string&> pages("korvi://extract");
  std::vector<std::string> lines;
  setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  int later = 0;
  auto failing = pages.subscribe([](const std::string&) { throw std::runtime_error("view gone"); });
  auto counting = pages.subscribe([&](const std::string&) { ++later; });
  pages.emit("<p>private page</p>");
  setLogSinkForTesting({});
  EXPECT_EQ(later, 1);
  // The exact match also proves that the emitted page text does not reach the log.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[korvi] korvi://extract listener failed: view gone"}));
}

TEST(SignalTest, ChangesDuringAnEmitRemoveAtOnceAndAddFromTheNextEmit) {
  Signal<int> values("values");
  std::vector<std::string> calls;
  Subscription self, victim, added;
  self = values.subscribe([&](int v) {
    calls.push_back("self:" + std::to_string(v));
    // The emit iterates over its own copy of the slots, which keeps this running closure alive
    // after its slot is erased.
    self.reset();    // ends itself
    victim.reset();  // and a later listener, whose owner may be gone by now
    added = values.subscribe([&](int w) { calls.push_back("added:" + std::to_string(w)); });
  });
  victim = values.subscribe([&](int v) { calls.push_back("victim:" + std::to_string(v)); });
  // This emit's copy holds `self` and `victim`: the first deactivates the second, and `added` is
  // not in the copy. The next emit finds only `added`.
  values.emit(1);
  values.emit(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"self:1", "added:2"}));
}

TEST(SignalTest, SubscriptionsAndEmittersMayOutliveTheSignal) {
  Subscription survivor;
  std::function<void(int)> emit;
  int calls = 0;
  {
    Signal<int> values("values");
    survivor = values.subscribe([&](int) { ++calls; });
    emit = values.emitter();
    emit(1);
  }
  emit(2);           // the signal is gone: nothing happens
  survivor.reset();  // must not touch freed memory
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace base
