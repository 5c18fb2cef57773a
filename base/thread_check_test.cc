/*
 * Makes the same call on the constructing thread, where it must pass, and on a second thread,
 * where the process must die with store and operation in its message.
 */
#include "base/thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

TEST(ThreadCheckTest, PassesOnTheOwnThreadAndStopsAnyOtherNamingStoreAndOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ThreadCheck check("atoms");
  check.check("addAtoms");
  EXPECT_DEATH(
      {
        std::thread other([&] { check.check("addAtoms"); });
        other.join();
      },
      R"(\[korvi\] atoms store: addAtoms called off the interface thread)");
}

}  // namespace
}  // namespace base
