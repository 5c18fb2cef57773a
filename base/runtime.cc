#include "base/runtime.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "base/log.h"

namespace base {

void post(std::function<void()> fn) {
  // The GSource owns the callback from here on and frees it through the destroy notify.
  auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>{static_cast<std::function<void()>*>(data)};
      });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void iterateInterfaceLoop(bool mayBlock) {
  g_main_context_iteration(nullptr, mayBlock ? TRUE : FALSE);
}

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { runWorker(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::runWorker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

WorkerPool& workerPool() {
  // Never destroyed: at exit, joining would hold the process until every running job is
  // done, and a job may be an HTTP transfer with a time-out of minutes or none. The
  // threads end with the process; anything that must reach the disk is flushed by its
  // owner before that (the SQL writer, the preference file).
  static WorkerPool& pool =
      *std::make_unique<WorkerPool>(std::max(1U, std::thread::hardware_concurrency())).release();
  return pool;
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  // Shared with the helper jobs, which may start after every index is taken and this call
  // has returned: they then find nothing to do and never touch `fn`.
  struct Shared {
    const std::function<void(std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::mutex mutex;  // for the error and the wake-up of the caller
    std::condition_variable allDone;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  shared->fn = &fn;
  shared->count = count;
  const auto work = [](Shared& state) {
    for (std::size_t i; (i = state.next.fetch_add(1)) < state.count;) {
      try {
        (*state.fn)(i);
      } catch (...) {
        std::lock_guard lock(state.mutex);
        if (!state.error) state.error = std::current_exception();
      }
      if (state.finished.fetch_add(1) + 1 == state.count) {
        std::lock_guard lock(state.mutex);
        state.allDone.notify_all();
      }
    }
  };
  if (count > 1) {
    WorkerPool& pool = workerPool();
    const std::size_t helpers = std::min(count - 1, pool.size());
    for (std::size_t i = 0; i < helpers; ++i) pool.submit([shared, work] { work(*shared); });
  }
  work(*shared);
  std::unique_lock lock(shared->mutex);
  shared->allDone.wait(lock, [&] { return shared->finished.load() == shared->count; });
  if (shared->error) std::rethrow_exception(shared->error);
}

Task<void> sleepFor(std::chrono::milliseconds delay) {
  OneShot<void> done;
  auto* boxed = std::make_unique<OneShot<void>>(done).release();
  GSource* source =
      g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        static_cast<OneShot<void>*>(data)->setValue();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) { std::unique_ptr<OneShot<void>>{static_cast<OneShot<void>*>(data)}; });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  co_await done;
}

void spawn(Task<void> task, std::string label) {
  [](Task<void> inner, std::string tag) -> detail::Detached {
    try {
      co_await std::move(inner);
    } catch (...) {
      logFailure(tag, describe(std::current_exception()));
    }
  }(std::move(task), std::move(label));
}

}  // namespace base
