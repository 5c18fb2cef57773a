/*
 * Drives the bridge as the page would: messages are built as JSON text, passed to call() and run
 * to completion, so the event commands are reached through the same checks as the rest. The
 * fixture registers one command that echoes its arguments and one that throws, and it records
 * scripts instead of running them. The tests compare results, exact refusal texts and the recorded
 * scripts.
 */
#include "host/command_bridge.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"

namespace host {
namespace {

constexpr const char* kPage = "korvi://localhost/index.html";

class CommandBridgeTest : public ::testing::Test {
 protected:
  // The echo schema has one required and one optional argument, so both branches of the schema
  // check can be reached.
  CommandBridgeTest() : bridge("test-key-0123456789a") {
    bridge.registerCommand("echo",
                           {{"text", ArgType::kString}, {"count", ArgType::kInteger, false}},
                           [](base::Json args) { return base::ready(base::Json(args)); });
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception then arises inside the task, as it would in a real asynchronous command.
    bridge.registerCommand("fail", {}, [](base::Json) -> base::Task<base::Json> {
      throw std::runtime_error("disk on fire");
      co_return nullptr;
    });
    bridge.setScriptRunner([this](const std::string& script) { scripts.push_back(script); });
  }

  // The default key equals the one given to the bridge in the constructor; passing another
  // produces a message that is wrong in its key alone.
  std::string message(const std::string& cmd, const base::Json& args,
                      const std::string& key = "test-key-0123456789a") {
    return base::Json{{"key", key}, {"cmd", cmd}, {"args", args}}.dump();
  }

  // An error in the task comes out of here as an ordinary exception, which refusal() depends on.
  base::Json call(const std::string& raw, const std::string& uri = kPage) {
    return base::runUntilComplete(bridge.call(raw, uri));
  }

  // The error text of a call that must fail.
  std::string refusal(const std::string& raw, const std::string& uri = kPage) {
    try {
      call(raw, uri);
    } catch (const std::exception& e) {
      return e.what();
    }
    // Reached only when nothing was thrown. It records the failure without stopping, so the
    // remaining cases still run.
    ADD_FAILURE() << "call succeeded: " << raw;
    return "";
  }

  CommandBridge bridge;
  std::vector<std::string> scripts;
};

TEST(BridgeKey, Z85MatchesTheReferenceVectorAndKeysAreFresh) {
  // The array has no terminating NUL, so the view needs an explicit size: 8 bytes make two groups
  // and 10 characters.
  const char bytes[] = {'\x86', '\x4F', '\xD2', '\x6F', '\xB5', '\x59', '\xF7', '\x5B'};
  EXPECT_EQ(z85Encode(std::string_view(bytes, sizeof bytes)), "HelloWorld");
  EXPECT_THROW(z85Encode("abc"), std::invalid_argument);

  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) keys.insert(newBridgeKey());
  // The set merges equal keys, so eight entries mean that all eight keys differed.
  EXPECT_EQ(keys.size(), 8u);
  for (const auto& key : keys) {
    EXPECT_EQ(key.size(), 20u);
    // Without quotes or backslashes a key can stand in a script's string literal unescaped.
    EXPECT_EQ(key.find_first_of("\"\\'"), std::string::npos) << key;
  }
}

TEST_F(CommandBridgeTest, AnswersARegisteredCommandWithItsResult) {
  // The expected value is in parentheses because the macro would otherwise split it at the commas
  // inside the braces.
  EXPECT_EQ(call(message("echo", {{"text", "hi"}, {"count", 2}})),
            (base::Json{{"text", "hi"}, {"count", 2}}));
  // An absent optional argument and a null one are both fine.
  EXPECT_EQ(call(message("echo", {{"text", "hi"}, {"count", nullptr}}))["text"], "hi");
}

TEST_F(CommandBridgeTest, RefusesCallsWithTheirTexts) {
  // Each row differs from an acceptable call in the point it tests; the foreign addresses, for
  // instance, come with the right key. The name with a NUL needs its explicit length of 6, or the
  // string would end after "echo".
  struct Case {
    std::string raw;
    std::string uri;
    std::string error;
  } cases[] = {
      {message("plugin:dialog|message", base::Json::object()), kPage,
       "Command plugin:dialog|message not allowed by ACL"},
      // A NUL in the name is shown, not taken for the end of the text.
      {message(std::string("echo\0x", 6), base::Json::object()), kPage,
       "Command echo\\u0000x not allowed by ACL"},
      {message("echo", base::Json::object()), kPage, "command echo missing required key text"},
      {message("echo", {{"text", true}}), kPage,
       "invalid args `text` for command `echo`: invalid type: boolean `true`, expected a string"},
      {message("echo", {{"text", nullptr}}), kPage,
       "invalid args `text` for command `echo`: invalid type: null, expected a string"},
      {message("echo", {{"text", "a"}, {"count", 1.5}}), kPage,
       "invalid args `count` for command `echo`: invalid type: floating point `1.5`, expected an "
       "integer"},
      {message("echo", base::Json::array()), kPage,
       "invalid args for command `echo`: expected a map of named arguments"},
      {base::Json{{"cmd", "echo"}, {"args", {{"text", "a"}}}}.dump(), kPage,
       "bridge call refused: missing or wrong bridge key"},
      {message("echo", {{"text", "a"}}, "test-key-0123456789b"), kPage,
       "bridge call refused: missing or wrong bridge key"},
      {"not json", kPage, "bridge call refused: malformed message"},
      {message("echo", {{"text", "a"}}), "https://example.com/index.html",
       "bridge call refused: not from the built-in page"},
      {message("echo", {{"text", "a"}}), "korvi://localhost.example.com/",
       "bridge call refused: not from the built-in page"},
      {message("fail", base::Json::object()), kPage, "disk on fire"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.raw, c.uri), c.error) << c.raw << " from " << c.uri;
}

TEST_F(CommandBridgeTest, EventsReachOnlyLiveSubscriptionsOfThatName) {
  auto first =
      call(message("plugin:event|listen",
                   {{"event", "korvi://extract"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}));
  // A second subscription under another name: if emit() ignored names, the first event would
  // produce two scripts instead of one.
  call(message("plugin:event|listen", {{"event", "other"}, {"handler", 8}}));
  ASSERT_TRUE(first.is_number_integer());

  bridge.emit("korvi://extract", {{"html", "<p>\u2028</p>"}});
  ASSERT_EQ(scripts.size(), 1u);
  // The id is taken from the listen result, so the test does not depend on where numbering starts.
  // U+2028 must appear as an ASCII escape.
  EXPECT_EQ(scripts[0],
            "window.__korviEvents&&window.__korviEvents.deliver(7,{\"event\":\"korvi://"
            "extract\",\"id\":" +
                first.dump() + ",\"payload\":{\"html\":\"<p>\\u2028</p>\"}});");

  // A payload carrying bytes that are not UTF-8 still reaches the page.
  bridge.emit("korvi://extract", {{"html", std::string("a\xff")}});
  ASSERT_EQ(scripts.size(), 2u);
  // The byte 0xff cannot occur in UTF-8, so the replacement character takes its place and the "a"
  // before it survives.
  EXPECT_NE(scripts[1].find("\"html\":\"a\\ufffd\""), std::string::npos) << scripts[1];

  call(message("plugin:event|unlisten", {{"event", "korvi://extract"}, {"eventId", first}}));
  bridge.emit("korvi://extract", nullptr);
  // The count is cumulative: still 2 means that the event sent after unlisten added no script.
  EXPECT_EQ(scripts.size(), 2u);
}

}  // namespace
}  // namespace host
