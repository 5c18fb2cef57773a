/*
 * Checks delivery order, unlistening and a throwing listener, using lambdas that record their
 * calls in local variables.
 */
#include "model/extract_inbox.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"

namespace model {
namespace {

TEST(ExtractInboxTest, EveryListenerGetsEachPageOldestFirstUntilItUnlistens) {
  ExtractInbox inbox;
  std::vector<std::string> calls;
  auto first = inbox.listen([&](const ExtractPayload& page) { calls.push_back("a:" + page.html); });
  inbox.listen([&](const ExtractPayload& page) { calls.push_back("b:" + page.html); });
  EXPECT_NE(first, 0U);
  inbox.deliver({"1", std::nullopt, std::nullopt});
  inbox.unlisten(first);
  // No subscription has this number, so the call must leave the second listener in place; "b:2"
  // below shows that it does.
  inbox.unlisten(9999);
  inbox.deliver({"2", std::nullopt, std::nullopt});
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1", "b:2"}));
}

TEST(ExtractInboxTest, ThrowingListenerIsLoggedWithoutThePageAndOthersStillRun) {
  ExtractInbox inbox;
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  int later = 0;
  inbox.listen([](const ExtractPayload&) { throw std::runtime_error("view gone"); });
  inbox.listen([&](const ExtractPayload&) { ++later; });
  inbox.deliver({"<p>private page</p>", std::nullopt, std::nullopt});
  // The sink holds a reference to `lines`, so it is replaced before `lines` goes out of scope.
  base::setLogSinkForTesting({});
  EXPECT_EQ(later, 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[korvi] korvi://extract listener failed: view gone"}));
}

TEST(ExtractInboxTest, ListenerMayUnlistenItselfWhileItRuns) {
  ExtractInbox inbox;
  int calls = 0;
  // Declared before the lambda, which captures it by reference and reads it only during delivery,
  // when listen() has already stored the number.
  std::uint64_t id = 0;
  id = inbox.listen([&](const ExtractPayload&) {
    ++calls;
    // Erases the map entry while deliver() runs a copy of it, so the second page finds no listener
    // and `calls` stays 1.
    inbox.unlisten(id);
  });
  inbox.deliver({"1", std::nullopt, std::nullopt});
  inbox.deliver({"2", std::nullopt, std::nullopt});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace model
