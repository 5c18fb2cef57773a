#include "base/observable.h"

#include <gtest/gtest.h>

namespace base {
namespace {

class Counter : public Observable {
 public:
  void bump() {
    ++value;
    notify();
  }
  int value = 0;
};

TEST(ObservableTest, EachChangeNotifiesEachSubscriberOnce) {
  Counter counter;
  int first = 0;
  int second = 0;
  auto a = counter.subscribe([&] { ++first; });
  {
    auto b = counter.subscribe([&] { ++second; });
    counter.bump();
  }
  counter.bump();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);  // b unsubscribed when it went out of scope
}

TEST(ObservableTest, ListenerMayUnsubscribeItselfAndSubscriptionMayOutliveStore) {
  Observable::Subscription survivor;
  {
    Counter counter;
    int calls = 0;
    Observable::Subscription self;
    self = counter.subscribe([&] {
      ++calls;
      self.reset();
    });
    survivor = counter.subscribe([] {});
    counter.bump();
    counter.bump();
    EXPECT_EQ(calls, 1);
  }
  survivor.reset();  // the store is gone; must not touch freed memory
}

}  // namespace
}  // namespace base
