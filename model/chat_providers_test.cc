/*
 * Sends messages through the real HTTP client to a scripted server and checks the requests it
 * recorded, the answers, and the text of each failure. A test queues the replies, sends, then
 * inspects the result. The fixture's settings, keys and hosts are shared with the providers by
 * reference, so a test changes them in place between sends. Waits between attempts are recorded
 * instead of slept through, except in the one test that checks real waiting.
 */
#include "model/chat_providers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "model/provider_server_testing.h"

namespace model {
namespace {

using std::chrono::milliseconds;

class ChatProvidersTest : public ::testing::Test {
 protected:
  // The keys are filled in after providers has been built, which works because the context refers
  // to this member rather than holding a copy.
  ChatProvidersTest() { keys = ProviderKeys{"ak-test", "ok-test", "gk-test"}; }

  ChatResult send(Provider provider,
                  std::vector<ChatMessage> messages = {{ChatRole::kUser, "Hi"}}) {
    return base::runUntilComplete(
        providers.find(provider)->send(std::move(messages), std::string(CHAT_SYSTEM_PROMPT)));
  }

  // The marker "(no failure)" tells a call that succeeded from one that failed with an empty
  // message.
  std::string failure(Provider provider,
                      std::vector<ChatMessage> messages = {{ChatRole::kUser, "Hi"}}) {
    try {
      send(provider, std::move(messages));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no failure)";
  }

  RecordedRequest onlyRequest() {
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is noted and
    // the test goes on; the check for an empty list below keeps back() valid.
    EXPECT_EQ(server.requestCount(), 1u);
    auto all = server.requests();
    return all.empty() ? RecordedRequest{} : all.back();
  }

  ProviderServer server;
  platform::CurlHttp http;
  Settings settings;
  ProviderKeys keys;
  ProviderHosts hosts = server.hosts();
  std::vector<milliseconds> waits;
  // Declared last, since its context refers to the members above it. With the factor 0.8 the first
  // two backoff waits come out as 400 and 800 ms.
  ChatProviders providers{
      ProviderContext{http, settings, keys, hosts, recordingTiming(waits, 0.8)}};
};

// Ollama is missing from the list because it needs no key from the user.
TEST_F(ChatProvidersTest, MissingKeysFailBeforeAnyRequest) {
  keys = ProviderKeys{};
  EXPECT_EQ(failure(Provider::kClaude), "No Anthropic API key configured. Add it in Settings.");
  EXPECT_EQ(failure(Provider::kGpt), "No OpenAI API key configured. Add it in Settings.");
  EXPECT_EQ(failure(Provider::kGemini), "No Google API key configured. Add it in Settings.");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ChatProvidersTest, RegistryAndLabels) {
  for (auto [name, label] : providerLabels) {
    ASSERT_NE(providers.find(name), nullptr) << base::enumName(name);
    EXPECT_EQ(providers.find(name)->name(), name);
  }
  // A name outside the set can be held by a Choice, and the lookup must answer it with nullptr
  // instead of failing.
  EXPECT_EQ(providers.find(base::Choice<Provider>::fromText("mistral")), nullptr);
}

TEST_F(ChatProvidersTest, ClaudeRequestIsExactAndReadsTheModelAtEachRequest) {
  server.enqueue(claudeTextReply("## Answer", 12, 34));
  ChatResult result =
      send(Provider::kClaude,
           {{ChatRole::kUser, "Q1"}, {ChatRole::kAssistant, "A1"}, {ChatRole::kUser, "Q2"}});
  EXPECT_EQ(result.text, "## Answer");
  EXPECT_EQ(result.usage, (TokenUsage{12, 34}));

  RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-api-key"), "ak-test");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("anthropic-dangerous-direct-browser-access"), "true");
  // Compared as text, so the order of the fields and the absence of spaces count too. The prompt
  // is pasted in unescaped, which holds as long as it contains no quote, backslash or line break.
  EXPECT_EQ(request.body,
            R"({"model":"claude-sonnet-4-20250514","max_tokens":8192,"system":")" +
                std::string(CHAT_SYSTEM_PROMPT) +
                R"(","messages":[{"role":"user","content":"Q1"},)"
                R"({"role":"assistant","content":"A1"},{"role":"user","content":"Q2"}]})");

  // The same provider object is used again after the edit, which shows that neither the model nor
  // the key was kept from the first request.
  settings.claudeChatModel = "claude-edited";  // edited, not saved
  keys.anthropicKey = "ak-second";
  server.enqueue(claudeTextReply("ok", 1, 1));
  send(Provider::kClaude);
  EXPECT_EQ(server.requests().back().json()["model"], "claude-edited");
  EXPECT_EQ(server.requests().back().header("x-api-key"), "ak-second");
}

// A text block in second place does not rescue an answer whose first block is of another type, and
// an empty list fails with the same text.
TEST_F(ChatProvidersTest, ClaudeUsesOnlyTheFirstContentBlock) {
  server.enqueue(ScriptedReply{
      200,
      {},
      R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"later"}],"usage":{}})",
      {},
      {}});
  EXPECT_EQ(failure(Provider::kClaude), "Unexpected response type from Claude");
  server.enqueue(ScriptedReply{200, {}, R"({"content":[]})", {}, {}});
  EXPECT_EQ(failure(Provider::kClaude), "Unexpected response type from Claude");
}

// The reply has no usage field at all; the answer still counts, with zero tokens on both sides.
TEST_F(ChatProvidersTest, GptRequestIsExactAndMissingUsageCountsZero) {
  server.enqueue(
      ScriptedReply{200, {}, R"({"choices":[{"message":{"content":"Hello"}}]})", {}, {}});
  ChatResult result = send(Provider::kGpt, {{ChatRole::kUser, "Q"}});
  EXPECT_EQ(result.text, "Hello");
  EXPECT_EQ(result.usage, (TokenUsage{0, 0}));
  RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer ok-test");
  EXPECT_EQ(request.body, R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":")" +
                              std::string(CHAT_SYSTEM_PROMPT) +
                              R"("},{"role":"user","content":"Q"}]})");
}

// The request takes the same path as GPT's, and the bearer token is a fixed word, not one of the
// fixture's keys.
TEST_F(ChatProvidersTest, OllamaSpeaksTheCompletionsFormatWithAPlaceholderToken) {
  server.enqueue(completionReply("local answer", 3, 4));
  ChatResult result = send(Provider::kOllama);
  EXPECT_EQ(result.text, "local answer");
  EXPECT_EQ(result.usage, (TokenUsage{3, 4}));
  RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer ollama");
  EXPECT_EQ(request.json()["model"], "qwen3:4b");
}

TEST_F(ChatProvidersTest, EachAttemptHasTheProvidersTimeOut) {
  // Wraps the real client and notes the timeout given with each request; std::nullopt for Gemini
  // means that none was given.
  TimeoutRecordingHttp recording(http);
  ChatProviders timed{ProviderContext{recording, settings, keys, hosts, recordingTiming(waits)}};
  const std::vector<std::pair<Provider, std::optional<milliseconds>>> cases = {
      {Provider::kClaude, milliseconds(120000)},
      {Provider::kGpt, milliseconds(120000)},
      {Provider::kOllama, milliseconds(120000)},
      {Provider::kGemini, std::nullopt},
  };
  for (const auto& [provider, timeout] : cases) {
    // Each provider reads its own reply format, so the scripted answer has to fit the one being
    // asked.
    server.enqueue(provider == Provider::kClaude   ? claudeTextReply("a", 1, 1)
                   : provider == Provider::kGemini ? geminiTextReply("a", 1, 1)
                                                   : completionReply("a", 1, 1));
    base::runUntilComplete(timed.find(provider)->send({{ChatRole::kUser, "Q"}}, "S"));
    EXPECT_EQ(recording.timeouts.back(), timeout) << base::enumName(provider);
  }
}

// Four replies with status 200 but no usable text: an empty string, no choices, a number where
// text belongs, and a body that is not JSON. They must all end in the same message, which differs
// only in the provider's name.
TEST_F(ChatProvidersTest, EmptyAnswersFailWithTheProvidersText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"choices":[{"message":{"content":""}}]})", "Empty response from "},
      {R"({"choices":[]})", "Empty response from "},
      {R"({"choices":[{"message":{"content":42}}]})", "Empty response from "},
      {"not json at all", "Empty response from "},
  };
  for (const auto& [body, prefix] : cases) {
    server.enqueue(ScriptedReply{200, {}, body, {}, {}});
    EXPECT_EQ(failure(Provider::kGpt), prefix + "GPT") << body;
    server.enqueue(ScriptedReply{200, {}, body, {}, {}});
    EXPECT_EQ(failure(Provider::kOllama), prefix + "Ollama") << body;
  }
}

TEST_F(ChatProvidersTest, GeminiSendsModelRolesAndTheSystemInstruction) {
  server.enqueue(geminiTextReply("Gem answer", 7, 8));
  ChatResult result =
      send(Provider::kGemini,
           {{ChatRole::kUser, "Q1"}, {ChatRole::kAssistant, "A1"}, {ChatRole::kUser, "Q2"}});
  EXPECT_EQ(result.text, "Gem answer");
  EXPECT_EQ(result.usage, (TokenUsage{7, 8}));
  RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(request.header("x-goog-api-key"), "gk-test");
  // Besides the roles this fixes the two empty fields, generationConfig and safetySettings, which
  // are sent even though they hold nothing.
  EXPECT_EQ(
      request.body,
      R"({"generationConfig":{},"safetySettings":[],"systemInstruction":{"role":"system","parts":[{"text":")" +
          std::string(CHAT_SYSTEM_PROMPT) +
          R"("}]},"contents":[{"role":"user","parts":[{"text":"Q1"}]},)"
          R"({"role":"model","parts":[{"text":"A1"}]},{"role":"user","parts":[{"text":"Q2"}]}]})");
}

// The usage here has the prompt count as the string "9" and no count for the answer, and both
// become 0. Where GPT fails on an empty list of choices, Gemini returns empty text for an empty
// list of candidates.
TEST_F(ChatProvidersTest, GeminiAnswerJoinsPartsAndAnEmptyAnswerIsNotAnError) {
  server.enqueue(ScriptedReply{
      200,
      {},
      R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}],"usageMetadata":{"promptTokenCount":"9"}})",
      {},
      {}});
  ChatResult joined = send(Provider::kGemini);
  EXPECT_EQ(joined.text, "ab");
  EXPECT_EQ(joined.usage, (TokenUsage{0, 0}));  // a string where a count belongs
  server.enqueue(ScriptedReply{200, {}, R"({"candidates":[]})", {}, {}});
  EXPECT_EQ(send(Provider::kGemini).text, "");
}

TEST_F(ChatProvidersTest, GeminiRefusesAndFailsWithoutRetry) {
  // These two are refused while the body is being built, so the server sees no request.
  EXPECT_EQ(failure(Provider::kGemini, {}), "No messages to send");
  EXPECT_NE(failure(Provider::kGemini, {{ChatRole::kAssistant, "A"}, {ChatRole::kUser, "Q"}}),
            "(no failure)");
  EXPECT_EQ(server.requestCount(), 0u);

  // The candidate does contain text, but a finish reason of SAFETY turns the whole answer into a
  // failure.
  server.enqueue(ScriptedReply{
      200,
      {},
      R"({"candidates":[{"finishReason":"SAFETY","content":{"parts":[{"text":"x"}]}}]})",
      {},
      {}});
  EXPECT_NE(failure(Provider::kGemini).find("SAFETY"), std::string::npos);
  server.enqueue(ScriptedReply{200, {}, R"({"promptFeedback":{"blockReason":"OTHER"}})", {}, {}});
  EXPECT_NE(failure(Provider::kGemini).find("OTHER"), std::string::npos);

  // A 503 is retried for GPT (see RetryRule) but is final for Gemini, whose message names the full
  // address, the status and the server's own text.
  server.enqueue(ScriptedReply{503, {}, R"({"error":{"message":"overloaded"}})", {}, {}});
  std::string message = failure(Provider::kGemini);
  EXPECT_NE(message.find(server.origin() + "/v1beta/models/gemini-2.0-flash:generateContent"),
            std::string::npos);
  EXPECT_NE(message.find("503 Service Unavailable"), std::string::npos);
  EXPECT_NE(message.find("overloaded"), std::string::npos);
  // One request each for the SAFETY, OTHER and 503 replies; the two refused conversations add
  // none.
  EXPECT_EQ(server.requestCount(), 3u);  // no retry
  EXPECT_TRUE(waits.empty());
}

// One row of the retry table. The number of replies is also the number of requests expected, so an
// attempt too many or too few fails the row.
struct RetryCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  std::vector<milliseconds> waits;
  std::string failure;  // empty: the last reply succeeds
};

TEST_F(ChatProvidersTest, RetryRule) {
  auto error = [](int status, base::HttpHeaders headers = {}, std::string body = "") {
    return ScriptedReply{status, std::move(headers), std::move(body), {}, {}};
  };
  auto ok = completionReply("fine", 1, 1);
  // A wait named by the server is used as it is, without the random factor: 1500 stays 1500. The
  // date lies 5000 ms after the epoch and the clock reads 1000, which leaves 4000. The server's
  // x-should-retry header outranks the status in both directions. After three failed attempts the
  // last message is reported; an error with a missing or empty message is quoted as compact JSON
  // instead.
  const std::vector<RetryCase> cases = {
      {"retry-after-ms", {error(429, {{"retry-after-ms", "1500"}}), ok}, {milliseconds(1500)}, ""},
      {"retry-after seconds", {error(503, {{"retry-after", "2"}}), ok}, {milliseconds(2000)}, ""},
      {"retry-after date",
       {error(429, {{"retry-after", "Thu, 01 Jan 1970 00:00:05 GMT"}}), ok},
       {milliseconds(4000)},  // the clock reads 1000 ms
       ""},
      {"backoff with random factor",
       {error(500), error(502), ok},
       {milliseconds(400), milliseconds(800)},
       ""},
      {"408 and 409 retry",
       {error(408), error(409), ok},
       {milliseconds(400), milliseconds(800)},
       ""},
      {"three failures give the third message",
       {error(500, {}, R"({"error":{"message":"first"}})"),
        error(500, {}, R"({"error":{"message":"second"}})"),
        error(500, {}, R"({"error":{"message":"third"}})")},
       {milliseconds(400), milliseconds(800)},
       "500 third"},
      {"no body",
       {error(500), error(500), error(500)},
       {milliseconds(400), milliseconds(800)},
       "500 status code (no body)"},
      {"400 is final",
       {error(400, {}, R"({"error":{"message":"bad model"}})")},
       {},
       "400 bad model"},
      {"x-should-retry false wins",
       {error(503, {{"x-should-retry", "false"}})},
       {},
       "503 status code (no body)"},
      {"x-should-retry true wins",
       {error(400, {{"x-should-retry", "true"}}), ok},
       {milliseconds(400)},
       ""},
      {"error without message",
       {error(401, {}, R"({"error":{"type":"auth", "code":7}})")},
       {},
       R"(401 {"type":"auth","code":7})"},
      {"empty message",
       {error(403, {}, R"({"error":{"message":"","code":"denied"}})")},
       {},
       R"(403 {"message":"","code":"denied"})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each row gets its own server, so request counts start at zero and replies left over from a
    // failed row cannot reach the next.
    ProviderServer fresh;
    ProviderHosts freshHosts = fresh.hosts();
    std::vector<milliseconds> caseWaits;
    ChatProviders retrying{
        ProviderContext{http, settings, keys, freshHosts, recordingTiming(caseWaits, 0.8, 1000)}};
    for (const auto& reply : test.replies) fresh.enqueue(reply);
    // Stays empty when the call succeeds, which is how the table writes success.
    std::string failed;
    try {
      base::runUntilComplete(retrying.find(Provider::kGpt)->send({{ChatRole::kUser, "Q"}}, "S"));
    } catch (const std::exception& e) {
      failed = e.what();
    }
    EXPECT_EQ(failed, test.failure);
    EXPECT_EQ(caseWaits, test.waits);
    EXPECT_EQ(fresh.requestCount(), test.replies.size());
  }
}

TEST_F(ChatProvidersTest, TheSystemTimingReallyWaits) {
  // No timing is given here, so the context's default applies and the 30 ms are really waited.
  ChatProviders waiting{ProviderContext{http, settings, keys, hosts}};
  server.enqueue(ScriptedReply{429, {{"retry-after-ms", "30"}}, "", {}, {}});
  server.enqueue(completionReply("after waiting", 1, 1));
  auto start = std::chrono::steady_clock::now();
  ChatResult result =
      base::runUntilComplete(waiting.find(Provider::kGpt)->send({{ChatRole::kUser, "Q"}}, "S"));
  EXPECT_EQ(result.text, "after waiting");
  // Only a lower bound is checked, because a busy machine may take any amount longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

// GPT's failures quote the error's message, while Claude's quote the whole body, rewritten without
// the space after the first comma. Three replies are queued because 529 is retried.
TEST_F(ChatProvidersTest, ClaudeErrorTextIsTheWholeErrorBody) {
  const std::string body =
      R"({"type":"error", "error":{"type":"overloaded_error","message":"Overloaded"}})";
  for (int i = 0; i < 3; ++i) server.enqueue(ScriptedReply{529, {}, body, {}, {}});
  EXPECT_EQ(failure(Provider::kClaude),
            R"(529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(ChatProvidersTest, AnErrorBodyTooDeepToReformatIsQuotedAsItCame) {
  // A million arrays inside one another. Rewriting such a body level by level could exhaust the
  // stack, so the text must come through unchanged, after the usual three attempts.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  for (int i = 0; i < 3; ++i) server.enqueue(ScriptedReply{500, {}, deep, {}, {}});
  EXPECT_EQ(failure(Provider::kClaude), "500 " + deep);
}

TEST_F(ChatProvidersTest, TransportFailuresAfterRetries) {
  std::vector<std::string> logged;
  // The sink writes into a local vector, so it has to be taken out again before this test returns.
  base::setLogSinkForTesting([&](std::string_view line) { logged.emplace_back(line); });

  // The provider reads the host at each request, so the change reaches the registry that already
  // exists.
  hosts.anthropic = refusedOrigin();
  EXPECT_EQ(failure(Provider::kClaude), "Connection error.");
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(400), milliseconds(800)}));

  for (int i = 0; i < 3; ++i) {
    // The answer is held back for 5000 ms while the client below gives up after 100, so each of
    // the three attempts times out.
    server.enqueue(ScriptedReply{200, {}, "{}", milliseconds(5000), {}});
  }
  platform::CurlHttp inner;
  CappedTimeoutHttp quick(inner, milliseconds(100));
  ChatProviders impatient{ProviderContext{quick, settings, keys, hosts, recordingTiming(waits)}};
  std::string message;
  try {
    base::runUntilComplete(impatient.find(Provider::kGpt)->send({{ChatRole::kUser, "Q"}}, "S"));
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Request timed out.");
  // The attempts at the refused address went elsewhere, so the three counted here are those that
  // timed out.
  EXPECT_EQ(server.requestCount(), 3u);

  // A truncated answer is a transport failure too.
  for (int i = 0; i < 3; ++i) {
    // The raw reply announces 500 bytes and ends after a few, so the client sees a broken transfer
    // and the partial JSON is not parsed as an answer.
    server.enqueue(ScriptedReply{
        200, {}, {}, {}, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"choices\":[{\"mess"});
  }
  EXPECT_EQ(failure(Provider::kGpt), "Connection error.");

  base::setLogSinkForTesting({});
  EXPECT_TRUE(logged.empty());  // providers log nothing, least of all keys or bodies
}

TEST_F(ChatProvidersTest, HugeAndMalformedRepliesEndInAMessageOrAnAnswer) {
  // 50 shifted left by 20 is 52,428,800 characters, an answer of 50 MiB that must arrive whole.
  std::string big(50u << 20, 'a');
  server.enqueue(claudeTextReply(big, 1, 2));
  EXPECT_EQ(send(Provider::kClaude).text.size(), big.size());
  // JSON cut off in the middle gives the same message as a wrong block type, not a parser's error.
  server.enqueue(ScriptedReply{200, {}, R"({"content":[{"type":"text","text":"cut)", {}, {}});
  EXPECT_EQ(failure(Provider::kClaude), "Unexpected response type from Claude");
  server.enqueue(ScriptedReply{
      200,
      {},
      R"({"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":"5","output_tokens":-3}})",
      {},
      {}});
  // A count given as a string and a negative one both become 0, and the answer itself is kept.
  EXPECT_EQ(send(Provider::kClaude).usage, (TokenUsage{0, 0}));
}

}  // namespace
}  // namespace model
