/*
 * Drives a SessionStore through its public calls and checks the resulting list, messages, active
 * id and token warning. The fixture replaces the clock with its own now, so time moves only when a
 * test changes it, and it counts notifications in changes through a subscription. The helpers
 * build records with chosen pins and times and reduce lists to ids for comparing order.
 */
#include "store/session_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"

namespace store {
namespace {

Session session(std::string id, bool pinned, std::int64_t updated) {
  Session s;
  s.id = std::move(id);
  s.title = "t";
  s.pinned = pinned;
  s.created_at = s.updated_at = updated;
  return s;
}

std::vector<std::string> ids(const std::vector<Session>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest() {
    base::setClockForTesting([this] { return now; });
    subscription = store.subscribe([this] { ++changes; });
  }
  // The installed clock reads this fixture's now, so it has to be taken out before the fixture is
  // gone.
  ~SessionStoreTest() override { base::setClockForTesting({}); }

  std::int64_t now = 1'000'000;
  SessionStore store;
  int changes = 0;
  // Declared after store and changes, so it is destroyed before both of them.
  base::Observable::Subscription subscription;
};

// No session record "s" exists; messages are kept under the bare id. Messages 2 to 21 remain.
TEST_F(SessionStoreTest, TheTwentyFirstMessageDropsTheFirst) {
  for (int i = 1; i <= 21; ++i)
    store.appendMessage("s", {model::ChatRole::kUser, std::to_string(i)});
  auto messages = store.getMessages("s");
  ASSERT_EQ(messages.size(), MAX_MESSAGES);
  EXPECT_EQ(messages.front().content, "2");
  EXPECT_EQ(messages.back().content, "21");
  EXPECT_TRUE(store.getMessages("other").empty());
}

TEST_F(SessionStoreTest, TokenWarningFromEightyPercentOfTheBudget) {
  EXPECT_FALSE(store.tokenWarning()) << "no active session";
  auto s = store.createSession("New session");
  store.updateTokenCount(s.id, 79'999);
  EXPECT_FALSE(store.tokenWarning());
  // One more token makes 80000 / 100000 = 0.8, which the >= in tokenWarning includes. Doubling the
  // budget below lowers the ratio to 0.4.
  store.updateTokenCount(s.id, 1);
  EXPECT_TRUE(store.tokenWarning());
  store.setTokenBudget(200'000);
  EXPECT_FALSE(store.tokenWarning());
}

TEST_F(SessionStoreTest, SortedSessionsPutPinnedFirstThenNewestStably) {
  const std::int64_t year = 365LL * 24 * 3600 * 1000;
  // tie-a and tie-b share a time, so their order in the result shows that the sort is stable;
  // old-pinned is a year old yet must stay above today.
  store.setSessions({session("old-pinned", true, now - year), session("today", false, now),
                     session("tie-a", false, now - 5), session("pinned-new", true, now - 10),
                     session("tie-b", false, now - 5)});
  EXPECT_EQ(ids(store.sortedSessions()),
            (std::vector<std::string>{"pinned-new", "old-pinned", "today", "tie-a", "tie-b"}));

  // Without this step fresh would tie with today and lead it only by standing earlier in the list.
  now += 1;
  auto created = store.createSession("fresh");
  EXPECT_EQ(store.sessions().front().id, created.id);
  EXPECT_EQ(ids(store.sortedSessions())[2], created.id) << "after every pinned session";
}

TEST_F(SessionStoreTest, RenameAndPinLeaveUpdatedAtWhileTokensMoveIt) {
  auto s = store.createSession("a");
  // The clock moves on so that an edit that stamped the time would differ from s, which still
  // holds the values from creation.
  now += 50;
  store.renameSession(s.id, "b");
  store.togglePin(s.id);
  store.setSubtitle(s.id, "sub");
  EXPECT_EQ(store.activeSession()->updated_at, s.updated_at);
  EXPECT_EQ(store.activeSession()->title, "b");
  EXPECT_TRUE(store.activeSession()->pinned);
  store.updateTokenCount(s.id, 10);
  EXPECT_EQ(store.activeSession()->updated_at, now);
  EXPECT_EQ(store.activeSession()->token_count, 10);
}

TEST_F(SessionStoreTest, DeletingTheActiveSessionActivatesTheFirstInListOrder) {
  store.setSessions({session("A", false, 1), session("B", true, 2)});
  store.setActive("B");
  store.deleteSession("B");
  EXPECT_EQ(store.activeSessionId(), "A") << "list order, although B sorts first";
  store.deleteSession("A");
  EXPECT_FALSE(store.activeSessionId().has_value());
}

TEST_F(SessionStoreTest, UnknownIdsChangeNothingButActivateAndAppendActAsGiven) {
  store.setSessions({session("A", false, 1)});
  // setSessions has already notified, so the count is compared with this value rather than with
  // zero.
  int before = changes;
  store.renameSession("nope", "x");
  store.togglePin("nope");
  store.updateTokenCount("nope", 5);
  store.deleteSession("nope");
  EXPECT_EQ(changes, before);
  EXPECT_EQ(store.sessions().size(), 1u);

  store.setActive("ghost");
  EXPECT_EQ(store.activeSessionId(), "ghost");
  EXPECT_EQ(store.activeSession(), nullptr);
  store.appendMessage("ghost", {model::ChatRole::kUser, "hi"});
  EXPECT_EQ(store.getMessages("ghost").size(), 1u);
}

TEST_F(SessionStoreTest, ActivationKeepsMessagesWhileAddingAnExistingSessionEmptiesThem) {
  store.setSessions({session("A", false, 1)});
  store.appendMessage("A", {model::ChatRole::kUser, "q"});
  store.setActive("A");
  EXPECT_EQ(store.getMessages("A").size(), 1u);
  // The first add creates the record; the second must empty the conversation filled in between,
  // unlike setActive above, which kept the message of A.
  store.addExistingSession(session("A2", false, 2));
  store.appendMessage("A2", {model::ChatRole::kUser, "q"});
  store.addExistingSession(session("A2", false, 2));
  EXPECT_TRUE(store.getMessages("A2").empty());
  EXPECT_EQ(store.activeSessionId(), "A2");
}

TEST_F(SessionStoreTest, EachChangeNotifiesOnce) {
  SessionOptions options;
  options.origin = SessionOrigin::kExtension;
  options.url = "https://example.org/";
  auto s = store.createSession("a", options);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(s.origin, SessionOrigin::kExtension);
  EXPECT_EQ(s.token_count, 0);
  EXPECT_FALSE(s.pinned);
  store.appendMessage(s.id, {model::ChatRole::kUser, "q"});
  store.updateTokenCount(s.id, 3);
  store.deleteSession(s.id);
  // One each for create, append, token update and delete, though createSession alone changes the
  // list, the active id and the messages.
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace store
