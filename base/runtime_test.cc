/*
 * Exercises coroutine tasks, the worker pool, parallelFor, OneShot and spawn, together with the
 * interface loop that drives them. Most tests build a lazy Task and hand it to runUntilComplete,
 * which starts it and gives back its value or rethrows its failure. Tests that spawn work turn the
 * loop themselves until a counter or a log line shows the end. Code after an await resumes on the
 * interface thread, so results collected there need no lock.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace base {
namespace {

Task<int> answer() {
  co_return 42;
}

// The co_return is never reached, but it makes this a coroutine. Without it the exception would
// leave the call itself, before there is a task to store it in.
Task<int> failing() {
  throw std::runtime_error("database is locked");
  co_return 0;
}

Task<int> sumOfTwo() {
  int a = co_await answer();
  int b = co_await answer();
  co_return a + b;
}

// Coroutine lambdas below take their state as parameters: a lazy task outlives the
// closure object it was created from, so captures would dangle.
Task<int> markStarted(bool& started) {
  started = true;
  co_return 1;
}

TEST(TaskTest, IsLazyAndReturnsValue) {
  bool started = false;
  auto task = markStarted(started);
  EXPECT_FALSE(started);
  // The task keeps a reference to `started`, which therefore has to live until the body has run.
  EXPECT_EQ(runUntilComplete(std::move(task)), 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(runUntilComplete(sumOfTwo()), 84);
}

TEST(TaskTest, ExceptionTextReachesTheAwaitingCoroutine) {
  auto outer = []() -> Task<std::string> {
    try {
      co_await failing();
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no error");
  };
  EXPECT_EQ(runUntilComplete(outer()), "database is locked");
  // With no coroutine awaiting the task, the stored exception comes out of runUntilComplete
  // itself.
  EXPECT_THROW(runUntilComplete(failing()), std::runtime_error);
}

TEST(TaskTest, AwaitingAnEmptyTaskFailsWithAClearError) {
  const std::string expected =
      "base::Task awaited while empty: it was default-made, moved from or already awaited";
  // Takes a plain function pointer, so only lambdas without captures fit and no coroutine can
  // depend on a closure that is gone. Only std::logic_error is turned into text; another exception
  // type would fail the test.
  auto failureOf = [](Task<int> (*await)()) -> std::string {
    try {
      runUntilComplete(await());
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(failureOf([]() -> Task<int> { co_return co_await Task<int>{}; }), expected)
      << "default-made";
  EXPECT_EQ(failureOf([]() -> Task<int> {
              Task<int> first = answer();
              Task<int> second = std::move(first);
              // This await finishes normally because the frame moved into `second`. The next one
              // finds the null handle that the move left in `first` and throws.
              co_await std::move(second);
              co_return co_await std::move(first);  // NOLINT(bugprone-use-after-move)
            }),
            expected)
      << "moved from";
  EXPECT_EQ(failureOf([]() -> Task<int> {
              Task<int> once = answer();
              // The await takes the handle out of `once` even though the task finished well, so
              // the second await finds it empty.
              int value = co_await std::move(once);
              co_return value + co_await std::move(once);  // NOLINT(bugprone-use-after-move)
            }),
            expected)
      << "already awaited";
  Task<void> empty;
  EXPECT_THROW(runUntilComplete(std::move(empty)), std::logic_error)
      << "a Task handed to the loop";
}

TEST(TaskTest, FinallyCleansUpAfterTheWorkEndsAndPassesItsFailureOn) {
  struct Case {
    bool fails;
    std::string outcome;
  };
  for (const Case& c : {Case{false, "done"}, Case{true, "disk full"}}) {
    std::vector<std::string> steps;
    // In the failing case the work records "work" and throws, the cleanup records "cleanup after
    // disk full", and the rethrown error makes the outcome "disk full". In the other case the
    // cleanup gets a null pointer and the outcome is "done".
    auto work = [](std::vector<std::string>& steps, bool fails) -> Task<void> {
      co_await onWorker([] {});  // the cleanup waits for a work that suspends
      steps.push_back("work");
      if (fails) throw std::runtime_error("disk full");
    };
    auto outer = [](std::vector<std::string>& steps, Task<void> inner) -> Task<std::string> {
      try {
        // A cleanup that accepts an exception_ptr makes finally pass the outcome in; one without
        // parameters would be called with nothing.
        co_await finally(std::move(inner), [&steps](const std::exception_ptr& failure) {
          steps.push_back(failure ? "cleanup after " + describe(failure) : "cleanup");
        });
      } catch (const std::runtime_error& error) {
        co_return error.what();
      }
      co_return "done";
    };
    EXPECT_EQ(runUntilComplete(outer(steps, work(steps, c.fails))), c.outcome);
    EXPECT_EQ(steps,
              (std::vector<std::string>{"work", c.fails ? "cleanup after disk full" : "cleanup"}));
  }
}

TEST(TaskTest, DeepChainsDoNotGrowTheStack) {
  // Symmetric transfer: 100000 nested completions must not overflow.
  struct Chain {
    // Each level adds 1 to the result of the next, so depth(3) is 1 + 1 + 1 + 0. With n = 100000
    // there are 100001 frames alive at once when the innermost returns, and the sum shows that
    // every level resumed.
    static Task<int> depth(int n) {
      if (n == 0) co_return 0;
      co_return 1 + co_await depth(n - 1);
    }
  };
  EXPECT_EQ(runUntilComplete(Chain::depth(100000)), 100000);
}

TEST(WorkerPoolTest, ContinuationResumesOnTheInterfaceThread) {
  const auto interfaceThread = std::this_thread::get_id();
  auto task = [&]() -> Task<std::pair<std::thread::id, std::thread::id>> {
    // The first id is read inside the job and the second after the await, so the pair tells where
    // each half ran.
    auto workerThread = co_await onWorker([] { return std::this_thread::get_id(); });
    co_return std::make_pair(workerThread, std::this_thread::get_id());
  };
  auto [worker, resumed] = runUntilComplete(task());
  EXPECT_NE(worker, interfaceThread);
  EXPECT_EQ(resumed, interfaceThread);
}

TEST(WorkerPoolTest, WorkerExceptionPropagatesAndVoidJobsComplete) {
  auto task = []() -> Task<std::string> {
    co_await onWorker([] {});
    try {
      // The explicit int makes this a job with a value; a lambda that only throws would be deduced
      // as void, the kind awaited above.
      co_await onWorker([]() -> int { throw std::runtime_error("disk full"); });
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "";
  };
  EXPECT_EQ(runUntilComplete(task()), "disk full");
}

TEST(WorkerPoolTest, SingleThreadPoolKeepsSubmissionOrder) {
  WorkerPool serial(1);
  std::vector<int> order;
  int done = 0;
  // The jobs write `out` on the pool's single thread, while `finished` is raised after the await,
  // on the interface thread. The references stay valid because the test turns the loop until all
  // 50 coroutines have counted themselves.
  auto append = [](WorkerPool& pool, std::vector<int>& out, int& finished, int i) -> Task<void> {
    co_await runOn(pool, [&out, i] { out.push_back(i); });
    ++finished;
  };
  for (int i = 0; i < 50; ++i) spawn(append(serial, order, done, i), "[test]");
  while (done < 50) iterateInterfaceLoop(true);
  // Stops the test on a wrong size, since the loop below would index past the end of a shorter
  // vector.
  ASSERT_EQ(order.size(), 50U);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(WorkerPoolTest, AJobStillRunningDoesNotHoldTheProcessAtExit) {
  // This style runs the death test in a freshly executed process, so it does not fork while
  // threads from earlier tests are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        std::promise<void> running;
        workerPool().submit([&running] {
          running.set_value();
          std::this_thread::sleep_for(std::chrono::seconds(30));
        });
        running.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The limit lies well below the job's 30 second sleep, so an exit that waited for the job would
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(ParallelForTest, CallsEachIndexOnceAndRethrowsAfterAllHaveRun) {
  std::vector<std::atomic<int>> calls(1000);
  parallelFor(calls.size(), [&](std::size_t i) { calls[i].fetch_add(1); });
  for (const auto& count : calls) EXPECT_EQ(count.load(), 1);

  std::atomic<int> ran{0};
  EXPECT_THROW(parallelFor(64,
                           [&](std::size_t i) {
                             ran.fetch_add(1);
                             // Indices 3, 11, 19 and so on up to 59 throw, eight of the 64. The
                             // caller gets one exception, and the count of 64 shows that no
                             // failure kept other indices from running.
                             if (i % 8 == 3) throw std::runtime_error("bad piece");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 64);
  parallelFor(0, [](std::size_t) { ADD_FAILURE() << "no index to call"; });
}

TEST(ParallelForTest, AJobOnABusyPoolFinishesOnItsOwn) {
  // Every other worker waits for this test; the job's own thread must do all the work.
  WorkerPool& pool = workerPool();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Starting at 1 leaves one worker free for the job under test. Each blocker holds its own copy
  // of the shared future.
  for (std::size_t i = 1; i < pool.size(); ++i) pool.submit([released] { released.wait(); });
  std::promise<int> done;
  pool.submit([&done] {
    std::atomic<int> sum{0};
    // Called from inside a pool job, this would never return if it needed a second worker. The
    // indices 0 to 99 add up to 4950.
    parallelFor(100, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
    done.set_value(sum.load());
  });
  std::future<int> result = done.get_future();
  // The bounded wait turns a deadlock into a failed assertion. The blockers are released before
  // that assertion, because it can leave the test early.
  const bool finished = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(finished);
  EXPECT_EQ(result.get(), 4950);
}

TEST(OneShotTest, ValueSetFromAnotherThreadResumesOnTheInterfaceThread) {
  OneShot<std::string> slot;
  const auto interfaceThread = std::this_thread::get_id();
  // The thread may set the value before or after the coroutine awaits it; in both orders the
  // coroutine has to continue on the interface thread.
  std::thread setter([slot]() mutable { slot.setValue("hello"); });
  // The closure is a named local that outlives runUntilComplete, so its captures stay valid
  // throughout the body.
  auto task = [&]() -> Task<std::string> {
    auto value = co_await slot;
    EXPECT_EQ(std::this_thread::get_id(), interfaceThread);
    co_return value;
  };
  EXPECT_EQ(runUntilComplete(task()), "hello");
  setter.join();
}

TEST(SpawnTest, LogsTheEscapingErrorWithItsLabel) {
  std::vector<std::string> lines;
  setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  bool ran = false;
  auto failLater = [](bool& flag) -> Task<void> {
    flag = true;
    co_await sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("NOT NULL constraint failed: atoms.title");
  };
  spawn(failLater(ran), "[korvi:db] saveAtoms");
  EXPECT_TRUE(ran);  // runs up to its first suspension before spawn returns
  while (lines.empty()) iterateInterfaceLoop(true);
  // Removes the sink before `lines`, which it refers to, goes out of scope.
  setLogSinkForTesting({});
  EXPECT_EQ(lines.front(), "[korvi:db] saveAtoms NOT NULL constraint failed: atoms.title");
}

}  // namespace
}  // namespace base
