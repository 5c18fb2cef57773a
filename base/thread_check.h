// The interface-thread rule, checked where it matters: at the mutators of every store.
//
// A store is made on the interface thread and records it; each mutator calls check() with
// its own name first. A call from any other thread would change state that the interface
// thread reads without locks, so it is stopped at once: the process writes
// "[korvi] {store} store: {operation} called off the interface thread" and aborts, in every
// build type. The check is one comparison of thread ids.
//
// The recorded thread is that of construction (stores are neither copied nor moved). Any
// thread may call check().
#pragma once

#include <thread>

namespace base {

class ThreadCheck {
 public:
  // `store` names the store in the message ("atoms", "sessions"); a literal.
  explicit ThreadCheck(const char* store) : store_(store), owner_(std::this_thread::get_id()) {}

  // `operation` names the mutator ("addAtoms"); a literal.
  void check(const char* operation) const {
    if (std::this_thread::get_id() != owner_) [[unlikely]]
      fail(operation);
  }

 private:
  [[noreturn]] void fail(const char* operation) const;

  const char* store_;
  std::thread::id owner_;
};

}  // namespace base
