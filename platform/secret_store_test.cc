/*
 * Runs SecretStore against private D-Bus buses and checks the results from outside the store. The
 * fixture pairs a fresh keyring with a store on its address, and its tests compare what the store
 * answers with what secretTool and itemPaths find in the same keyring. Failure cases turn each
 * task into its error text through failureOf, and callsOnOneEntry lets one loop put get, set and
 * delete through the same condition. The last two tests use a bus without a keyring, one of them
 * adding a hand-written service that accepts no encrypted session.
 */
#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "platform/gobject_ptr.h"
#include "platform/keyring_testing.h"

namespace platform {
namespace {

// Attribute names and values alternate, the flat form that both secretTool and itemPaths take
// here.
const std::vector<std::string> kEntry = {"service",      "com.korvi.app", "username",
                                         "anthropicKey", "target",        "default"};

// `head` is taken by value, so appending to it leaves a shared list such as kEntry unchanged.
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

// Drops the result so that a read has the same task type as set and delete and fits in one list
// with them; a failure still passes through the co_await.
base::Task<void> ignoreValue(base::Task<std::optional<std::string>> task) {
  co_await std::move(task);
}

// get, set and delete of the entry "anthropicKey" on `store`, each made when called.
std::vector<std::function<base::Task<void>()>> callsOnOneEntry(SecretStore& store) {
  // The lambdas hold `store` by reference, so the list must not be used after the store is gone.
  // No call is made until a lambda is invoked, which lets a test prepare the list first.
  return {
      [&store] { return ignoreValue(store.getSecret("anthropicKey")); },
      [&store] { return store.setSecret("anthropicKey", "sk-new"); },
      [&store] { return store.deleteSecret("anthropicKey"); },
  };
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

  // Declared before store_, which takes its address from here; destruction runs the other way, so
  // the store goes while its bus still exists.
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
  // The bytes c3 a9 are one two-byte UTF-8 character, so this also shows that non-ASCII text comes
  // back unchanged.
  EXPECT_EQ(get("anthropicKey"), "sk-second \xc3\xa9");
  EXPECT_EQ(get("openaiKey"), std::nullopt);  // entries are told apart by their key
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 1u);

  auto found = keyring_.secretTool(withArgs({"search", "--all"}, kEntry));
  // The expected text stops just before the version, so a new version number does not break the
  // test.
  EXPECT_NE(found.output.find("label = anthropicKey@com.korvi.app:default (korvi-secret-store "),
            std::string::npos)
      << found.output;
  EXPECT_EQ(keyring_.itemPaths(withArgs(kEntry, {"application", "korvi-secret-store"})).size(), 1u);

  remove("anthropicKey");
  EXPECT_EQ(get("anthropicKey"), std::nullopt);
  EXPECT_TRUE(keyring_.itemPaths(kEntry).empty());
}

TEST_F(SecretStoreTest, ItemOfAnotherProgramWithTheSameAttributesIsUsed) {
  // The three attributes that identify an entry are the same; only `application` differs, and it
  // must not affect the match.
  auto stored = keyring_.secretTool(
      withArgs({"store", "--label=other"}, withArgs(kEntry, {"application", "another-program"})),
      "sk-foreign");
  ASSERT_EQ(stored.status, 0);
  EXPECT_EQ(get("anthropicKey"), "sk-foreign");
  set("anthropicKey", "sk-replaced");
  EXPECT_EQ(keyring_.secretTool(withArgs({"lookup"}, kEntry)).output, "sk-replaced");
  // Still one item: the set replaced the foreign secret instead of adding an item beside it, which
  // would have made later calls ambiguous.
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 1u);
  remove("anthropicKey");
  EXPECT_TRUE(keyring_.itemPaths(kEntry).empty());
}

TEST_F(SecretStoreTest, SecretThatIsNotUtf8FailsToRead) {
  // The bytes ff and fe occur in no valid UTF-8 text. The item is stored from outside the store so
  // that the read is what meets them.
  ASSERT_EQ(keyring_.secretTool(withArgs({"store", "--label=bytes"}, kEntry), "sk-\xff\xfe").status,
            0);
  EXPECT_EQ(failureOf(ignoreValue(store_.getSecret("anthropicKey"))), "Data is not UTF-8 encoded");
}

TEST_F(SecretStoreTest, TwoMatchingItemsInTwoCollectionsFailEveryCall) {
  set("anthropicKey", "sk-login");  // the default ("login") collection
  // The second item has to come from outside and after the set: a set that finds one match
  // replaces it, wherever it lies, so the store would not produce a duplicate itself.
  ASSERT_EQ(keyring_
                .secretTool(withArgs({"store", "--label=second",
                                      "--collection=/org/freedesktop/secrets/collection/session"},
                                     kEntry),
                            "sk-session")
                .status,
            0);
  auto paths = keyring_.itemPaths(kEntry);
  ASSERT_EQ(paths.size(), 2u);

  const auto calls = callsOnOneEntry(store_);
  for (const auto& call : calls) {
    auto failure = failureOf(call());
    // rfind with position 0 can match only at the start, so this is a prefix test. The paths are
    // then looked for one by one because their order in the text is not fixed.
    EXPECT_EQ(failure.rfind("Entry is matched by 2 credentials: ", 0), 0u) << failure;
    for (const auto& path : paths) EXPECT_NE(failure.find(path), std::string::npos) << failure;
  }
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 2u);  // nothing was changed or deleted
}

TEST_F(SecretStoreTest, LockedCollectionWhoseUnlockIsDismissedFailsEveryCall) {
  set("anthropicKey", "sk-kept");
  // Locked only after the set, which needs the collection open to store its item.
  keyring_.lockCollection("/org/freedesktop/secrets/collection/login");
  auto calls = callsOnOneEntry(store_);
  // A new item goes to the locked default collection.
  calls.push_back([&] { return store_.setSecret("openaiKey", "sk-o"); });
  for (const auto& call : calls) {
    EXPECT_EQ(failureOf(call()),
              "Couldn't access platform secure storage: Secret Service: unlock prompt was "
              "dismissed");
  }
  // Locked items still match by attributes, so the kept entry can be counted without unlocking,
  // and the refused set must have left no openaiKey item.
  EXPECT_EQ(keyring_.itemPaths(kEntry).size(), 1u);
  EXPECT_TRUE(keyring_.itemPaths({"service", "com.korvi.app", "username", "openaiKey"}).empty());
}

// A Secret Service that declines the encrypted session and offers only "plain", answering
// every search with no items. Runs its own loop on a thread of its own.
class PlainSessionService {
 public:
  explicit PlainSessionService(const std::string& address) : context_(g_main_context_new()) {
    // GDBus delivers method calls to the context that is the thread's default at registration.
    // Pushing context_ around the setup sends onCall to the loop thread instead of the test's
    // thread.
    g_main_context_push_thread_default(context_);
    GError* raw = nullptr;
    bus_ = adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!bus_) {
      GErrorPtr error(raw);
      // Popped on this path too, or later GIO work on this thread would still be tied to context_.
      g_main_context_pop_thread_default(context_);
      throw std::runtime_error(std::string("cannot reach the test bus: ") + error->message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&PlainSessionService::onCall, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/secrets",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the object. Calls arriving before the loop starts wait in context_.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~PlainSessionService() {
    // Quit from inside the loop, so that a loop not yet running cannot miss it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // After the join no onCall can be running, so the object, connection, loop and context can be
    // taken down in that order.
    thread_.join();
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    bus_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  PlainSessionService(const PlainSessionService&) = delete;
  PlainSessionService& operator=(const PlainSessionService&) = delete;

  // The algorithms asked for, in order; read after the calls.
  std::vector<std::string> asked;

 private:
  static constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
  </interface>
</node>)";

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self) {
    if (std::string_view(method) == "SearchItems") {
      // A null builder for an array of known type gives an empty array: no unlocked and no locked
      // items.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoao)", nullptr, nullptr));
      return;
    }
    // The interface declares just two methods, so what remains is OpenSession. "&s" borrows the
    // string from `parameters`, and emplace_back makes the copy that outlives the call.
    const gchar* algorithm = nullptr;
    g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
    static_cast<PlainSessionService*>(self)->asked.emplace_back(algorithm);
    if (std::string_view(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.NotSupported", "algorithm not supported");
      return;
    }
    // A plain session would be granted, so the failure the test expects has to come from the
    // store's refusal and not from this service.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/s1"));
  }

  GMainContext* context_;
  GObjectPtr<GDBusConnection> bus_;
  guint registration_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Without a keyring on the bus, the well-known name is free for PlainSessionService to take.
TEST(SecretStoreWithoutEncryptionTest, ServiceOfferingOnlyAPlainSessionIsRefused) {
  PrivateKeyring bus(PrivateKeyring::Service::kAbsent);
  std::vector<std::string> asked;
  {
    PlainSessionService service(bus.address());
    SecretStore store(bus.address());
    const auto calls = callsOnOneEntry(store);
    for (const auto& call : calls) {
      EXPECT_EQ(failureOf(call()),
                "Platform secure storage failure: the Secret Service offers no encrypted session");
    }
    // Copied out while the service exists; the block then ends the store first and the service
    // next, both before the bus.
    asked = service.asked;
  }
  // Stops the test here when nothing was recorded, since front() on an empty vector is undefined.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "dh-ietf1024-sha256-aes128-cbc-pkcs7");
}

TEST(SecretStoreWithoutServiceTest, EveryCallFailsAsAPlatformFailure) {
  PrivateKeyring emptyBus(PrivateKeyring::Service::kAbsent);
  // A live bus where nobody owns the service name, and a socket path where no bus listens: both
  // must give the same text.
  const std::string addresses[] = {emptyBus.address(), "unix:path=/nonexistent/korvi-bus"};
  for (const auto& address : addresses) {
    SecretStore store(address);
    const auto calls = callsOnOneEntry(store);
    for (const auto& call : calls) {
      EXPECT_EQ(failureOf(call()),
                "Platform secure storage failure: No DBus session or Secret Service provider found")
          << address;
    }
  }
}

}  // namespace
}  // namespace platform
