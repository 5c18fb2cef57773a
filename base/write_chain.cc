#include "base/write_chain.h"

#include <utility>

namespace base {

OneShot<void> WaitList::wait() {
  OneShot<void> waiter;
  waiters_.push_back(waiter);
  return waiter;
}

void WaitList::release() {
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
    } else {
      auto next = waiting_.front();
      waiting_.pop_front();
      next.setValue();
    }
  });
}

void BackgroundWork::start(Task<void> work, std::string label) {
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

}  // namespace base
