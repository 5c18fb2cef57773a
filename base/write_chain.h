// Ordered writes: the primitives that keep a store's database writes in the order of the
// memory changes they belong to.
//
// - WaitList: coroutines waiting for one moment (a file loaded, the last write done),
//   released or failed together.
// - WriteChain: one ordered chain of writes. A unit is the whole database part of one user
//   action (a drag, a keep-chain delete with its re-parented rows, an undo's delete and
//   rewrite); it runs once every unit handed over before it has finished, and before every
//   later one. A unit's statements therefore never mix with another unit's, which is what
//   lets the rows go through the same states as memory; the database layer makes each unit
//   one SQL transaction, so a unit is stored whole or not at all.
// - BackgroundWork: writes started without waiting, each logged under its label when it
//   fails, and idle() to wait until all have finished.
// - finishesWithin: waits for work, or for a time limit, whichever comes first.
//
// The owner of each object must outlive the work handed to it. Interface thread only; the
// awaiting coroutines resume there.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/task.h"

namespace base {

class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // A waiter, registered now: resumes at the next release() or fails at the next fail().
  OneShot<void> wait();
  void release();
  void fail(std::exception_ptr error);

 private:
  std::vector<OneShot<void>> waiters_;
};

class WriteChain {
 public:
  WriteChain() = default;
  WriteChain(const WriteChain&) = delete;
  WriteChain& operator=(const WriteChain&) = delete;

  // Runs `unit` in its turn, which it takes when the returned task starts: await it at
  // once, or start it with BackgroundWork::start, at the memory change it belongs to. Its
  // failure is passed on and does not hold up the next unit.
  Task<void> inTurn(Task<void> unit);
  // Completes when no unit runs or waits for its turn (units handed over meanwhile
  // included).
  Task<void> idle();

 private:
  bool running_ = false;
  std::deque<OneShot<void>> waiting_;
  WaitList idle_;
};

class BackgroundWork {
 public:
  BackgroundWork() = default;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Starts `work` now; a failure that escapes it is logged as "{label} {error}".
  void start(Task<void> work, std::string label);
  // Completes when every work started so far, and any started meanwhile, has finished.
  Task<void> idle();

 private:
  std::size_t running_ = 0;
  WaitList idle_;
};

// Completes with true once `work` has completed (or failed, which is logged under `label`),
// or with false after `limit` if it has not; the work then goes on by itself.
Task<bool> finishesWithin(Task<void> work, std::chrono::milliseconds limit, std::string label);

}  // namespace base
