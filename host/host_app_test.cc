/*
 * Checks that runWithLargeStack runs its function on another thread with at least the promised
 * stack, and hands its exception to the caller.
 */
#include "host/host_app.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace host {
namespace {

TEST(RunWithLargeStack, RunsOnAnotherThreadWithAtLeast8MiBAndRethrows) {
  // The thread's writes to these locals can be read without a lock, because runWithLargeStack
  // joins it before returning.
  std::size_t stack = 0;
  std::thread::id ranOn;
  runWithLargeStack([&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    ranOn = std::this_thread::get_id();
  });
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_NE(ranOn, std::this_thread::get_id());

  EXPECT_THROW(runWithLargeStack([] { throw std::logic_error("bad config"); }), std::logic_error);
}

}  // namespace
}  // namespace host
