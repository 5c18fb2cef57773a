/*
 * Runs the store against a keyring of the test's own and looks at the result from outside the
 * store as well: secretTool writes and reads items as another program would, and itemPaths lists
 * the items that match a set of attributes. The store's calls are coroutines, so the helpers run
 * each one to its end and give back its value or the text it failed with.
 */
#include "host/secret_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "host/keyring_testing.h"

namespace host {
namespace {

// Attribute names and values in turn, in one flat list, because they are passed on as command
// arguments. The application attribute is left out on purpose of matching: tests add it where it
// matters.
const std::vector<std::string> kEntry = {"service",      "com.korvi.app", "username",
                                         "anthropicKey", "target",        "default"};

std::vector<std::string> withArgs(std::vector<std::string> head,
                                  const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The text a call fails with, or "" when it succeeds.
std::string failureOf(base::Task<void> task) {
  try {
    base::runUntilComplete(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Gives getSecret the type of the other two calls, so that one list can hold the three. An
// exception passes through the co_await and still reaches failureOf.
base::Task<void> ignoreValue(base::Task<std::optional<std::string>> task) {
  co_await std::move(task);
}

class SecretStoreTest : public testing::Test {
 protected:
  std::optional<std::string> get(const std::string& key) {
    return base::runUntilComplete(store_.getSecret(key));
  }
  void set(const std::string& key, const std::string& value) {
    base::runUntilComplete(store_.setSecret(key, value));
  }
  void remove(const std::string& key) { base::runUntilComplete(store_.deleteSecret(key)); }

  // Declared before store_, whose initialiser needs the address, and therefore destroyed after it.
  PrivateKeyring keyring_;
  SecretStore store_{keyring_.address()};
};

TEST_F(SecretStoreTest, MissingEntryReadsNullAndDeletesWithoutError) {
  EXPECT_EQ(get("anthropicKey"), std::nullopt);
  EXPECT_NO_THROW(remove("anthropicKey"));
  EXPECT_EQ(get("anthropicKey"), std::nullopt);
}

TEST_F(SecretStoreTest, SetTwiceLeavesOneLabelledItemHoldingTheSecondValue) {
  set("anthropicKey", "sk-first");
  set("anthropicKey", "sk-second \xc3\xa9");
  EXPECT_EQ(get("anthropicKey"), "sk-second \xc3\xa9");
  EXPECT_EQ(get("openaiKey"), std::nullopt);  // entries are told apart by their key
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 1u);

  auto found = keyring_.secretTool(withArgs({"search", "--all"}, kEntry));
  EXPECT_NE(found.output.find("label = anthropicKey@com.korvi.app:default (korvi-secret-store "),
            std::string::npos)
      << found.output;
  // The item also carries the application attribute: with that fourth pair added, the search still
  // finds it.
  EXPECT_EQ(keyring_.itemPaths(withArgs(kEntry, {"application", "korvi-secret-store"})).size(), 1u);

  remove("anthropicKey");
  EXPECT_EQ(get("anthropicKey"), std::nullopt);
  EXPECT_TRUE(keyring_.itemPaths(kEntry).empty());
}

// The application attribute differs here, yet get, set and remove act on the item, so an entry is
// identified by the three pairs of kEntry. One item after the set shows that the foreign one was
// overwritten, not joined by a second.
TEST_F(SecretStoreTest, ItemOfAnotherProgramWithTheSameAttributesIsUsed) {
  auto stored = keyring_.secretTool(
      withArgs({"store", "--label=other"}, withArgs(kEntry, {"application", "another-program"})),
      "sk-foreign");
  ASSERT_EQ(stored.status, 0);
  EXPECT_EQ(get("anthropicKey"), "sk-foreign");
  set("anthropicKey", "sk-replaced");
  EXPECT_EQ(keyring_.secretTool(withArgs({"lookup"}, kEntry)).output, "sk-replaced");
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 1u);
  remove("anthropicKey");
  EXPECT_TRUE(keyring_.itemPaths(kEntry).empty());
}

// The bytes 0xff and 0xfe occur in no UTF-8 text, so the read has to fail rather than hand on a
// damaged string.
TEST_F(SecretStoreTest, SecretThatIsNotUtf8FailsToRead) {
  ASSERT_EQ(keyring_.secretTool(withArgs({"store", "--label=bytes"}, kEntry), "sk-\xff\xfe").status,
            0);
  EXPECT_EQ(failureOf(ignoreValue(store_.getSecret("anthropicKey"))), "Data is not UTF-8 encoded");
}

TEST_F(SecretStoreTest, TwoMatchingItemsInTwoCollectionsFailEveryCall) {
  set("anthropicKey", "sk-login");  // the default ("login") collection
  ASSERT_EQ(keyring_
                .secretTool(withArgs({"store", "--label=second",
                                      "--collection=/org/freedesktop/secrets/collection/session"},
                                     kEntry),
                            "sk-session")
                .status,
            0);
  auto paths = keyring_.itemPaths(kEntry);
  ASSERT_EQ(paths.size(), 2u);

  const std::function<base::Task<void>()> calls[] = {
      [&] { return ignoreValue(store_.getSecret("anthropicKey")); },
      [&] { return store_.setSecret("anthropicKey", "sk-new"); },
      [&] { return store_.deleteSecret("anthropicKey"); },
  };
  for (const auto& call : calls) {
    auto failure = failureOf(call());
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The paths are then looked for one by one, leaving their order in the message open.
    EXPECT_EQ(failure.rfind("Entry is matched by 2 credentials: ", 0), 0u) << failure;
    for (const auto& path : paths) EXPECT_NE(failure.find(path), std::string::npos) << failure;
  }
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 2u);  // nothing was changed or deleted
}

TEST(SecretStoreWithoutServiceTest, EveryCallFailsAsAPlatformFailure) {
  PrivateKeyring emptyBus(PrivateKeyring::Service::absent);
  // A bus without the service, and an address with no bus behind it: both must be reported with
  // the same text.
  const std::string addresses[] = {emptyBus.address(), "unix:path=/nonexistent/korvi-bus"};
  for (const auto& address : addresses) {
    SecretStore store(address);
    const std::function<base::Task<void>()> calls[] = {
        [&] { return ignoreValue(store.getSecret("anthropicKey")); },
        [&] { return store.setSecret("anthropicKey", "sk-x"); },
        [&] { return store.deleteSecret("anthropicKey"); },
    };
    for (const auto& call : calls) {
      EXPECT_EQ(failureOf(call()),
                "Platform secure storage failure: No DBus session or Secret Service provider found")
          << address;
    }
  }
}

}  // namespace
}  // namespace host
