/*
 * Points the provider origins at one scripted local server and builds 200 replies in the shapes
 * that the send functions in provider_wire.cc read as success. Each builder wraps a text and two
 * token counts; recordingTiming replaces the sleep, clock and random draw of a retry, so a test
 * sees the waits without spending them.
 */
#include "model/provider_server_testing.h"

#include "base/json.h"
#include "base/task.h"

namespace model {

ProviderHosts ProviderServer::hosts() const {
  std::string here = origin();
  // All services share one origin, so a test tells them apart by the request path.
  return ProviderHosts{here, here, here, here};
}

ScriptedReply claudeTextReply(std::string_view text, std::int64_t inputTokens,
                              std::int64_t outputTokens) {
  // The content is an array because sendClaudeMessages reads its first block and insists on the
  // type text.
  base::OrderedJson body{
      {"id", "msg_test"},
      {"type", "message"},
      {"role", "assistant"},
      {"content", base::OrderedJson::array({{{"type", "text"}, {"text", text}}})},
      {"stop_reason", "end_turn"},
      {"usage", {{"input_tokens", inputTokens}, {"output_tokens", outputTokens}}}};
  return ScriptedReply{200, {}, body.dump(), {}, {}};
}

ScriptedReply completionReply(std::string_view text, std::int64_t promptTokens,
                              std::int64_t completionTokens) {
  base::OrderedJson body{
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"choices",
       base::OrderedJson::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                  {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens}}}};
  return ScriptedReply{200, {}, body.dump(), {}, {}};
}

ScriptedReply geminiTextReply(std::string_view text, std::int64_t promptTokens,
                              std::int64_t candidatesTokens) {
  // STOP is not among the finish reasons that sendGeminiGenerate treats as a blocked answer.
  base::OrderedJson body{
      {"candidates",
       base::OrderedJson::array(
           {{{"content",
              {{"role", "model"}, {"parts", base::OrderedJson::array({{{"text", text}}})}}},
             {"finishReason", "STOP"}}})},
      {"usageMetadata",
       {{"promptTokenCount", promptTokens}, {"candidatesTokenCount", candidatesTokens}}}};
  return ScriptedReply{200, {}, body.dump(), {}, {}};
}

RetryTiming recordingTiming(std::vector<std::chrono::milliseconds>& waits, double randomFactor,
                            std::int64_t nowMs) {
  return RetryTiming{
      [&waits](std::chrono::milliseconds delay) -> base::Task<void> {
        // With a factor of 1.0 and no retry header, two retries record 500 and then 1000 ms.
        waits.push_back(delay);
        return base::ready();
      },
      [nowMs] { return nowMs; },
      [randomFactor] { return randomFactor; },
  };
}

}  // namespace model
