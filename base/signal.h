// Signal and Subscription: the one observer style of the core.
//
// A Signal<Args...> calls every subscribed listener with the values it emits, in
// subscription order. subscribe() returns a Subscription, an RAII handle: the listener stays
// subscribed exactly as long as the handle lives (or until reset()), and the handle may
// outlive the signal. The stores' change notifications (base::Observable) and the pages
// from the extract endpoint (base::ExtractPages) are both Signals.
//
// During an emit, a listener unsubscribed by an earlier one is not called any more (its
// owner may be gone); one subscribed during it is called from the next emit on. A listener
// that throws is logged as "[korvi] {label} listener failed: {error}" and the others still
// run, so no exception leaves emit() (it may run inside a C callback or a posted closure).
//
// emitter() gives a function that emits on this signal while it exists and does nothing
// after: for work posted from other threads that may run after the signal's owner is gone.
//
// Interface thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace base {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Ends the subscription now; later calls do nothing.
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <typename... Args>
class Signal {
 public:
  using Listener = std::function<void(Args...)>;

  // `label` names the signal in the log line of a failed listener.
  explicit Signal(std::string label)
      : state_(std::make_shared<State>(State{std::move(label), {}})) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  Subscription subscribe(Listener listener) {
    auto slot = std::make_shared<Slot>(Slot{std::move(listener), true});
    state_->slots.push_back(slot);
    return Subscription(
        [weakState = std::weak_ptr<State>(state_), weakSlot = std::weak_ptr<Slot>(slot)] {
          auto state = weakState.lock();
          auto slot = weakSlot.lock();
          if (!state || !slot) return;
          slot->active = false;
          std::erase(state->slots, slot);
        });
  }

  void emit(Args... args) const { emitOn(*state_, args...); }

  std::function<void(Args...)> emitter() const {
    return [weak = std::weak_ptr<State>(state_)](Args... args) {
      if (auto state = weak.lock()) emitOn(*state, args...);
    };
  }

  bool hasListeners() const { return !state_->slots.empty(); }

 private:
  struct Slot {
    Listener listener;
    bool active;
  };
  struct State {
    std::string label;
    std::vector<std::shared_ptr<Slot>> slots;
  };

  static void emitOn(const State& state, Args&... args) {
    // A copy, so that listeners may subscribe and unsubscribe while we call them.
    const std::vector<std::shared_ptr<Slot>> current = state.slots;
    for (const auto& slot : current) {
      if (!slot->active) continue;
      try {
        slot->listener(args...);
      } catch (...) {
        hostLog(state.label + " listener failed: " + describe(std::current_exception()));
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace base
