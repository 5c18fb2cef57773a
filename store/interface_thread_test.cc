// Every store stops a mutator called off the interface thread, naming itself and the call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/stores_testing.h"

namespace store {
namespace {

using InterfaceThreadTest = StoresFixture;

TEST_F(InterfaceThreadTest, EachStoreStopsAMutatorCalledFromAnotherThread) {
  // In this style the child process of a death test runs the binary again from the start instead
  // of going on from a fork, which suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* message;
    std::function<void()> call;
  };
  const std::vector<Row> rows{
      {"atoms store: addAtoms", [&] { atoms.addAtoms({atom("a")}); }},
      {"atoms store: setPosition", [&] { atoms.setPosition("a", 1, 2); }},
      {"sessions store: createSession", [&] { sessions.createSession("x"); }},
      {"history store: travel", [&] { history.travel(-1); }},
      {"skia store: setLinkSource", [&] { links.setLinkSource("a"); }},
      {"clipboard store: copy", [&] { clipboard.copy("a"); }},
      {"expansions store: dismissUnstructured", [&] { expansions.dismissUnstructured("a"); }},
  };
  for (const Row& row : rows) {
    // The crash happens in the child process, so the stores here stay unchanged for the next row.
    // A mutator that returned would let join finish and fail the expectation.
    EXPECT_DEATH(
        {
          std::thread other(row.call);
          other.join();
        },
        std::string(R"(\[korvi\] )") + row.message + " called off the interface thread")
        << row.message;
  }
  // Runs in the test's own process, where no row has added "a".
  atoms.addAtoms({atom("a")});
  EXPECT_TRUE(atoms.find("a")) << "on the interface thread the calls run";
}

}  // namespace
}  // namespace store
