// Observable: the change notification every interface store offers.
//
// A store calls notify() once per change, after its state is consistent again; each
// subscriber's listener then runs once, synchronously, in subscription order. The publisher
// in ui/ subscribes to collect what changed during one turn of the loop. It is a
// base::Signal<> underneath, with the same rules: a Subscription unsubscribes when
// destroyed and may outlive the store; listeners may subscribe or unsubscribe while being
// notified; a listener that throws is logged and the others still run. Interface thread only.
#pragma once

#include <functional>
#include <utility>

#include "base/signal.h"

namespace base {

class Observable {
 public:
  using Subscription = base::Subscription;

  Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  Subscription subscribe(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 protected:
  ~Observable() = default;

  void notify() { changed_.emit(); }

 private:
  Signal<> changed_{"change"};
};

}  // namespace base
