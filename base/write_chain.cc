/*
 * Sequences and tracks coroutines with a flag or count plus waiters. A finishing unit wakes the
 * next in the queue, or marks the chain free and releases those waiting in idle(); background work
 * does the same when its count reaches zero.
 */
#include "base/write_chain.h"

#include <utility>

namespace base {

OneShot<void> WaitList::wait() {
  OneShot<void> waiter;
  waiters_.push_back(waiter);
  return waiter;
}

void WaitList::release() {
  // The list is emptied before anyone is woken, so a wait() made during the loop joins the next
  // round.
  for (auto& waiter : std::exchange(waiters_, {})) waiter.setValue();
}

void WaitList::fail(std::exception_ptr error) {
  for (auto& waiter : std::exchange(waiters_, {})) waiter.setError(error);
}

Task<void> WriteChain::inTurn(Task<void> unit) {
  if (running_) {
    OneShot<void> turn;
    waiting_.push_back(turn);
    co_await turn;  // the finishing unit hands its turn over; running_ stays set
  } else {
    running_ = true;
  }
  co_await finally(std::move(unit), [this] {
    if (waiting_.empty()) {
      running_ = false;
      idle_.release();
    } else {
      auto next = waiting_.front();
      waiting_.pop_front();
      // With running_ still true, a unit arriving before the woken one resumes has to queue behind
      // it.
      next.setValue();
    }
  });
}

Task<void> WriteChain::idle() {
  while (running_) co_await idle_.wait();
}

void BackgroundWork::start(Task<void> work, std::string label) {
  // Counted before the spawn, so work that finishes at once cannot decrement the count below zero.
  ++running_;
  spawn(finally(std::move(work),
                [this] {
                  if (--running_ == 0) idle_.release();
                }),
        std::move(label));
}

Task<void> BackgroundWork::idle() {
  while (running_ > 0) co_await idle_.wait();
}

Task<bool> finishesWithin(Task<void> work, std::chrono::milliseconds limit, std::string label) {
  OneShot<bool> first;  // the first of the two to finish settles it
  spawn(
      [](Task<void> inner, OneShot<bool> done) -> Task<void> {
        try {
          co_await std::move(inner);
        } catch (...) {
          // Failed work also counts as finished; rethrowing lets spawn log it.
          done.setValue(true);
          throw;
        }
        done.setValue(true);
      }(std::move(work), first),
      std::move(label));
  spawn(
      [](std::chrono::milliseconds wait, OneShot<bool> done) -> Task<void> {
        co_await sleepFor(wait);
        done.setValue(false);
      }(limit, first),
      "finishesWithin");
  co_return co_await first;
}

}  // namespace base
