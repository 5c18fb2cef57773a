/*
 * Drives a real CommandBridge the way the page would: raw JSON text goes in through call() or
 * dispatch(), and the tests check the answer or error that comes back and the scripts the bridge
 * asks to run. The fixture registers two handlers, one that finishes without waiting and one held
 * at a gate until a test opens it, and records their effects in its own members. Delayed answers
 * need the interface loop, so the tests turn it before checking them.
 */
#include "ui/command_bridge.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"

namespace ui {
namespace {

constexpr const char* kPage = "korvi://localhost/index.html";
// Twenty characters, as long as a real key, so the refusal case that changes just the last one,
// from a to b, needs the whole key compared.
constexpr const char* kKey = "test-key-0123456789a";

class CommandBridgeTest : public ::testing::Test {
 protected:
  CommandBridgeTest() : bridge(kKey) {
    bridge.handle<OpenUrlCommand>(
        [this](OpenUrlCommand::Args args) { return open(std::move(args), opened); });
    // The gate is passed by copy, yet setting `release` later still wakes the waiting handler: the
    // copies share one state.
    bridge.handle<SetFullscreenCommand>([this](SetFullscreenCommand::Args args) {
      return waitThenSet(release, args.fullscreen, fullscreen);
    });
    bridge.setScriptRunner([this](const std::string& script) { scripts.push_back(script); });
  }

  // Takes the arguments by value so that the coroutine frame owns them; `opened` is held by
  // reference and must outlive the task.
  static base::Task<std::nullptr_t> open(OpenUrlCommand::Args args,
                                         std::vector<std::string>& opened) {
    if (args.url == "fail") throw std::runtime_error("disk on fire");
    // An absent and a null `with` both leave the bare URL; "tel:1" with "phone" is recorded as
    // "tel:1 with phone".
    opened.push_back(args.url + (args.with ? " with " + *args.with : ""));
    co_return nullptr;
  }

  // Suspends until `gate` opens, like a handler waiting for the platform.
  static base::Task<std::nullptr_t> waitThenSet(base::OneShot<> gate, bool value,
                                                std::optional<bool>& out) {
    // Nothing is written until the gate opens, so a value in `out` tells a test that the handler
    // got past its wait.
    co_await gate;
    out = value;
    co_return nullptr;
  }

  static std::string message(const std::string& cmd, const base::Json& args,
                             const std::string& key = kKey) {
    return base::Json{{"key", key}, {"cmd", cmd}, {"args", args}}.dump();
  }

  // Turns the loop until the task ends, so it would not return for a set_fullscreen call while
  // `release` is unset; such a call has to go through dispatch().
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
    ADD_FAILURE() << "call succeeded: " << raw;
    return "";
  }

  // Answers the subscription's id, which unlisten needs and the delivered event carries; `handler`
  // is a separate number, the page's callback.
  base::Json listen(const std::string& event, std::int64_t handler) {
    return call(message("plugin:event|listen",
                        {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}));
  }

  CommandBridge bridge;
  std::vector<std::string> opened;
  std::vector<std::string> scripts;
  base::OneShot<> release;
  std::optional<bool> fullscreen;
};

TEST(BridgeKey, Z85MatchesTheReferenceVectorAndKeysAreFresh) {
  const char bytes[] = {'\x86', '\x4F', '\xD2', '\x6F', '\xB5', '\x59', '\xF7', '\x5B'};
  // Four bytes make five characters: 0x864FD26F is 2253378159, whose base-85 digits 43, 14, 21,
  // 21, 24 spell "Hello".
  EXPECT_EQ(z85Encode(std::string_view(bytes, sizeof bytes)), "HelloWorld");
  EXPECT_THROW(z85Encode("abc"), std::invalid_argument);

  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) keys.insert(newBridgeKey());
  EXPECT_EQ(keys.size(), 8u);
  for (const auto& key : keys) {
    EXPECT_EQ(key.size(), 20u);
    // Without quotes or backslashes a key can stand unescaped inside a script's string literal.
    EXPECT_EQ(key.find_first_of("\"\\'"), std::string::npos) << key;
  }
}

TEST_F(CommandBridgeTest, DecodesTheArgumentsAndAnswersTheResult) {
  EXPECT_EQ(call(message("plugin:opener|open_url", {{"url", "https://a.example/"}})), nullptr);
  // An absent optional argument and a null one are both fine; unknown keys are ignored.
  call(message("plugin:opener|open_url", {{"url", "mailto:x@y"}, {"with", nullptr}, {"z", 1}}));
  call(message("plugin:opener|open_url", {{"url", "tel:1"}, {"with", "phone"}}));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://a.example/", "mailto:x@y", "tel:1 with phone"}));
  EXPECT_TRUE(listen("korvi://extract", 7).is_number_integer());
}

TEST_F(CommandBridgeTest, RefusesCallsWithTheirTexts) {
  // The two foreign addresses come with the right key and valid arguments, so the address alone
  // causes the refusal. The second begins with the text of kPageOrigin, so a plain prefix
  // comparison would let it in.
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
      {message("plugin:opener|open_url", base::Json::object()), kPage,
       "command plugin:opener|open_url missing required key url"},
      {message("plugin:opener|open_url", {{"url", true}}), kPage,
       "invalid args `url` for command `plugin:opener|open_url`: invalid type: boolean `true`, "
       "expected a string"},
      {message("plugin:opener|open_url", {{"url", nullptr}}), kPage,
       "invalid args `url` for command `plugin:opener|open_url`: invalid type: null, expected a "
       "string"},
      {message("plugin:opener|open_url", {{"url", "a"}, {"with", 5}}), kPage,
       "invalid args `with` for command `plugin:opener|open_url`: invalid type: integer `5`, "
       "expected a string"},
      {message("plugin:event|listen", {{"event", "e"}, {"handler", 1.5}}), kPage,
       "invalid args `handler` for command `plugin:event|listen`: invalid type: floating point "
       "`1.5`, expected an integer"},
      {message("plugin:event|listen", {{"event", "e"}, {"target", "Any"}, {"handler", 1}}), kPage,
       "invalid args `target` for command `plugin:event|listen`: invalid type: string `Any`, "
       "expected a map"},
      {message("plugin:window|set_fullscreen", {{"fullscreen", base::Json::array()}}), kPage,
       "invalid args `fullscreen` for command `plugin:window|set_fullscreen`: invalid type: "
       "sequence, expected a boolean"},
      // The first field in the record's order is reported first.
      {message("plugin:event|listen", {{"handler", "x"}}), kPage,
       "command plugin:event|listen missing required key event"},
      {message("plugin:opener|open_url", base::Json::array()), kPage,
       "invalid args for command `plugin:opener|open_url`: expected a map of named arguments"},
      {base::Json{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "a"}}}}.dump(), kPage,
       "bridge call refused: missing or wrong bridge key"},
      {message("plugin:opener|open_url", {{"url", "a"}}, "test-key-0123456789b"), kPage,
       "bridge call refused: missing or wrong bridge key"},
      {"not json", kPage, "bridge call refused: malformed message"},
      {message("plugin:opener|open_url", {{"url", "a"}}), "https://example.com/index.html",
       "bridge call refused: not from the built-in page"},
      {message("plugin:opener|open_url", {{"url", "a"}}), "korvi://localhost.example.com/",
       "bridge call refused: not from the built-in page"},
      {message("plugin:opener|open_url", {{"url", "fail"}}), kPage, "disk on fire"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.raw, c.uri), c.error) << c.raw << " from " << c.uri;
  // No case got as far as recording a URL: the refusals come before the handler runs, and the
  // "fail" case throws before its push_back.
  EXPECT_TRUE(opened.empty());
}

TEST_F(CommandBridgeTest, ACommandIsRegisteredOnce) {
  auto again = [](const OpenUrlCommand::Args&) { return base::ready(nullptr); };
  EXPECT_THROW(bridge.handle<OpenUrlCommand>(again), std::logic_error);
}

TEST_F(CommandBridgeTest, EventsReachOnlyLiveSubscriptionsOfThatName) {
  auto first = listen("korvi://extract", 7);
  listen("korvi://fullscreen", 8);

  // U+2028 ends a line in older JavaScript, even inside a string literal, so it has to reach the
  // script as an escape.
  bridge.emit<ExtractEvent>({"<p>\u2028</p>", std::nullopt, "T"});
  ASSERT_EQ(scripts.size(), 1u);
  // Payload keys are expected in alphabetical order, source_title before source_url, not in the
  // order the values are given above. The leading test of window.__korviEvents makes the script do
  // nothing on a page that has not defined it.
  EXPECT_EQ(scripts[0],
            "window.__korviEvents&&window.__korviEvents.deliver(7,{\"event\":\"korvi://"
            "extract\",\"id\":" +
                first.dump() +
                ",\"payload\":{\"html\":\"<p>\\u2028</p>\",\"source_title\":\"T\","
                "\"source_url\":null}});");

  // A payload carrying bytes that are not UTF-8 still reaches the page.
  bridge.emit<ExtractEvent>({std::string("a\xff"), std::nullopt, std::nullopt});
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[1].find("\"html\":\"a\\ufffd\""), std::string::npos) << scripts[1];

  call(message("plugin:event|unlisten", {{"event", "korvi://extract"}, {"eventId", first}}));
  bridge.emit<ExtractEvent>({"gone", std::nullopt, std::nullopt});
  // Still two: the ended subscription gets nothing, while callback 8 stays live.
  EXPECT_EQ(scripts.size(), 2u);
  bridge.emit<FullscreenEvent>(true);
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[2].find("deliver(8,"), std::string::npos) << scripts[2];
}

// A reload keeps the view but replaces the page: the new page numbers its callbacks from 1
// again, so an old subscription would deliver to the wrong callback, or twice.
TEST_F(CommandBridgeTest, ANewPageSettlesPendingCallsAndEndsEverySubscription) {
  listen("korvi://extract", 1);
  std::vector<std::string> answers;
  // Returns with the handler still at its gate. The reply's lambdas hold `answers` by reference,
  // so it must outlive the pending call.
  bridge.dispatch(
      message("plugin:window|set_fullscreen", {{"fullscreen", true}}), kPage,
      Reply{[&](const base::Json& result) { answers.push_back("resolved " + result.dump()); },
            [&](const std::string& error) { answers.push_back("rejected " + error); }});
  EXPECT_TRUE(answers.empty());  // the handler waits

  bridge.pageReplaced();
  // The rejection is made inside pageReplaced() itself: the loop has not turned since.
  EXPECT_EQ(answers, (std::vector<std::string>{"rejected " + std::string(kPageReplaced)}));
  bridge.emit<ExtractEvent>({"old page's", std::nullopt, std::nullopt});
  EXPECT_TRUE(scripts.empty());

  // The handler finishes after all: its answer goes nowhere.
  release.setValue();
  while (!fullscreen) base::iterateInterfaceLoop(true);
  // `fullscreen` is set before the handler's task has finished, so a little more loop time gives a
  // late answer the chance to show up.
  base::runUntilComplete(base::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(answers.size(), 1u);

  // The new page subscribes afresh and gets each event once.
  listen("korvi://extract", 1);
  bridge.emit<ExtractEvent>({"new", std::nullopt, std::nullopt});
  // One script means that the new subscription is served and the old one, with the same callback
  // number, is not.
  EXPECT_EQ(scripts.size(), 1u);

  // Calls that complete normally are answered through their reply.
  bridge.dispatch(
      message("plugin:opener|open_url", {{"url", "https://b.example/"}}), kPage,
      Reply{[&](const base::Json& result) { answers.push_back("resolved " + result.dump()); },
            [&](const std::string& error) { answers.push_back("rejected " + error); }});
  // dispatch() hands back no task to wait for, so the loop runs briefly to let the answer arrive.
  base::runUntilComplete(base::sleepFor(std::chrono::milliseconds(1)));
  EXPECT_EQ(answers.back(), "resolved null");
}

}  // namespace
}  // namespace ui
