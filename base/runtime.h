// The interface thread, the worker pool and the awaitables that move work between them.
//
// The interface thread is whichever thread iterates GLib's default main context: the GTK
// main loop in the program, runUntilComplete() in tests and in the command line. Every
// store, parser and bridge command runs there. Blocking work (SQL, files, HTTP, secrets)
// runs on a WorkerPool; each awaitable below resumes its coroutine on the interface thread,
// so coroutine bodies never need locks.
//
// Thread rules: post(), parallelFor() and OneShot::set*() may be called from any thread.
// Everything else is called on the interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/task.h"

namespace base {

// Runs `fn` on the interface thread at its next turn; never inline, even when called there.
void post(std::function<void()> fn);

// Drives the interface thread's main context on the calling thread: one iteration, waiting
// for an event when `mayBlock`.
void iterateInterfaceLoop(bool mayBlock);

// A fixed set of threads taking jobs from one FIFO queue. With one thread, jobs run in the
// order they were submitted, which is how ordered queues (the database writer, the secret
// service) are made.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  std::size_t size() const { return threads_.size(); }

 private:
  void runWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The shared pool: one worker per processor core, created on first use.
WorkerPool& workerPool();

// Calls fn(0) ... fn(count - 1), spread over the calling thread and the shared pool, and
// returns once every call has returned; the calls may run in any order and side by side.
// The caller does its share instead of waiting, so a job on the pool may call this without
// depending on other workers being free. When calls throw, the first exception is
// rethrown after all of them have finished.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn);

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct Outcome {
  std::variant<std::monostate, Stored<T>, std::exception_ptr> value;
  bool has() const { return value.index() != 0; }
  T take() {
    if (value.index() == 2) std::rethrow_exception(std::get<2>(value));
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return std::move(std::get<1>(value));
    }
  }
};

// A coroutine that starts at once and frees itself at the end; the building block of spawn
// and runUntilComplete. Its body must not throw.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

}  // namespace detail

// A value delivered once, from any thread, to one awaiting coroutine, which resumes on the
// interface thread. Copies share the same slot. For bridging C callbacks into coroutines.
template <typename T = void>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  template <typename... U>
  void setValue(U&&... value) {
    settle([&](auto& outcome) { outcome.value.template emplace<1>(std::forward<U>(value)...); });
  }
  void setError(std::exception_ptr error) {
    settle([&](auto& outcome) { outcome.value.template emplace<2>(std::move(error)); });
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<typename OneShot::State> state;
      bool await_ready() {
        std::lock_guard lock(state->mutex);
        return state->outcome.has();
      }
      bool await_suspend(std::coroutine_handle<> waiter) {
        std::lock_guard lock(state->mutex);
        if (state->outcome.has()) return false;
        state->waiter = waiter;
        return true;
      }
      T await_resume() { return state->outcome.take(); }
    };
    return Awaiter{state_};
  }

 private:
  struct State {
    std::mutex mutex;
    detail::Outcome<T> outcome;
    std::coroutine_handle<> waiter;
  };

  template <typename Fill>
  void settle(Fill fill) {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->outcome.has()) return;
      fill(state_->outcome);
      waiter = std::exchange(state_->waiter, nullptr);
    }
    if (waiter) post([waiter] { waiter.resume(); });
  }

  std::shared_ptr<State> state_;
};

// Runs `fn` on `pool` and resumes the caller on the interface thread with its result or
// its exception.
template <typename F>
auto runOn(WorkerPool& pool, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  OneShot<R> done;
  auto job = std::make_shared<F>(std::move(fn));
  pool.submit([done, job]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        done.setValue();
      } else {
        done.setValue((*job)());
      }
    } catch (...) {
      done.setError(std::current_exception());
    }
  });
  co_return co_await done;
}

// runOn the shared pool.
template <typename F>
auto onWorker(F fn) -> Task<std::invoke_result_t<F&>> {
  return runOn(workerPool(), std::move(fn));
}

// Resumes the caller on the interface thread after `delay`, without blocking the thread.
Task<void> sleepFor(std::chrono::milliseconds delay);

// Starts `task` now (it runs until its first suspension before spawn returns) and lets it
// finish on its own. An exception that escapes it is logged as "{label} {error}".
void spawn(Task<void> task, std::string label);

// Runs `task` to completion by driving the interface loop on the calling thread, which
// becomes the interface thread for that time. For tests, the command line and start-up.
template <typename T>
T runUntilComplete(Task<T> task) {
  detail::Outcome<T> outcome;
  bool finished = false;
  [](Task<T> inner, detail::Outcome<T>& out, bool& flag) -> detail::Detached {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        out.value.template emplace<1>();
      } else {
        out.value.template emplace<1>(co_await std::move(inner));
      }
    } catch (...) {
      out.value.template emplace<2>(std::current_exception());
    }
    flag = true;
  }(std::move(task), outcome, finished);
  while (!finished) iterateInterfaceLoop(true);
  return outcome.take();
}

}  // namespace base
