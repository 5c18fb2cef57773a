// Task<T>: the coroutine type of every asynchronous operation in Korvi.
//
// Design, in one place:
// - Lazy: creating a Task runs nothing. The body starts when the task is awaited (or handed
//   to spawn / runUntilComplete), so an operation never races the code that set it up.
// - Move-only and single-owner: the Task object owns its coroutine frame and destroys it.
// - Symmetric transfer: when the body finishes, its awaiting coroutine resumes directly on
//   the same thread, without growing the stack; long chains of awaits are safe.
// - Failures are exceptions. An exception that leaves the body is stored and rethrown by
//   co_await in the awaiting coroutine, so an error text travels up through any number of
//   awaits unchanged ("fails with the host's error text").
// - Threads: a Task resumes its awaiter on whatever thread completed it. The awaitables of
//   base/ (onWorker, sleepFor, OneShot) always complete on the interface thread, so code
//   written with them runs on the interface thread from start to end.
// - Awaited once: co_await takes the coroutine frame out of the Task and destroys it when
//   the awaiting expression ends, so the Task is empty afterwards. Awaiting an empty Task
//   (default-made, moved from, or already awaited) is a programming error and throws
//   std::logic_error in the awaiting coroutine, which passes it on like any other failure:
//   a clear error instead of a resumed null handle.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <typename T = void>
class [[nodiscard]] Task;

namespace detail {

template <typename T>
struct ValueStore {
  std::variant<std::monostate, T, std::exception_ptr> result;
  template <typename U>
  void return_value(U&& value) {
    result.template emplace<1>(std::forward<U>(value));
  }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct ValueStore<void> {
  std::exception_ptr error;
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

template <typename T>
struct TaskPromise : ValueStore<T> {
  std::coroutine_handle<> continuation = std::noop_coroutine();

  Task<T> get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<TaskPromise> self) noexcept {
      return self.promise().continuation;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return handle_ != nullptr; }

  auto operator co_await() && {
    if (!handle_) {
      throw std::logic_error(
          "base::Task awaited while empty: it was default-made, moved from or already awaited");
    }
    // Owns the frame from here on: the body's value is taken, then the frame goes with the
    // awaiting expression.
    struct Awaiter {
      Handle handle;
      explicit Awaiter(Handle h) noexcept : handle(h) {}
      Awaiter(const Awaiter&) = delete;
      Awaiter& operator=(const Awaiter&) = delete;
      ~Awaiter() { handle.destroy(); }
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{std::exchange(handle_, nullptr)};
  }

 private:
  void reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  Handle handle_ = nullptr;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<TaskPromise>::from_promise(*this)};
}
}  // namespace detail

// A task that already holds its value; for interface implementations that answer at once.
template <typename T>
Task<T> ready(T value) {
  co_return value;
}
inline Task<void> ready() { co_return; }

// Awaits `work`, then runs `cleanup` whether the work finished or failed, and passes the
// failure on after it. This is the cleanup after a co_await that may throw where a destructor
// cannot hold it: it notifies listeners, hands a turn to another coroutine, may throw itself
// or needs the outcome. `cleanup` takes nothing, or the failure (null when the work finished).
// The work's frame is gone before the cleanup runs.
template <typename Cleanup>
Task<void> finally(Task<void> work, Cleanup cleanup) {
  std::exception_ptr failure;
  try {
    co_await std::exchange(work, {});
  } catch (...) {
    failure = std::current_exception();
  }
  if constexpr (std::is_invocable_v<Cleanup&, std::exception_ptr>) {
    cleanup(failure);
  } else {
    cleanup();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace base
