// The wire formats of the model services, shared by the chat providers and the parse-model
// calls: one request of each kind, with the retry rule, the reply rules and the failure texts
// the user sees. Callers build the JSON body; these functions add origin, path and headers.
//
// Every failure is a std::runtime_error whose what() is the message for the user. Nothing
// here logs: bodies and headers carry the user's text and keys.
//
// Interface thread only. The context's references must outlive every call made with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/task.h"
#include "model/provider_hosts.h"
#include "model/settings.h"
#include "model/types.h"

namespace model {

// How retries wait. The defaults sleep on the interface loop without blocking it, read the
// wall clock and draw the random factor from the system; tests replace them.
struct RetryTiming {
  std::function<base::Task<void>(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> nowMs;
  std::function<double()> randomFactor;  // in [0.75, 1]

  static RetryTiming system();
};

// What every model request reads at the moment it is made. `settings` and `keys` are the
// live values of the settings store, so an edit applies to the next request.
struct ProviderContext {
  base::Http& http;
  const Settings& settings;
  const ProviderKeys& keys;
  const ProviderHosts& hosts;
  RetryTiming timing = RetryTiming::system();
};

struct WireReply {
  std::string text;
  TokenUsage usage;
};

inline constexpr std::chrono::milliseconds kChatTimeout{120000};
inline constexpr std::chrono::milliseconds kCloudParseTimeout{600000};
inline constexpr int kMaxRetries = 2;
// The local server does not check it, but the endpoint wants a bearer token.
inline constexpr std::string_view kOllamaPlaceholderToken = "ollama";

// POST /v1/messages on the Anthropic origin with `key`. A reply whose first content block
// is not text fails with `unexpectedMessage`. Retry rule applies.
base::Task<WireReply> sendClaudeMessages(const ProviderContext& context, std::string key,
                                         base::OrderedJson body, std::chrono::milliseconds timeout,
                                         std::string unexpectedMessage);

// POST {origin}/v1/chat/completions with a bearer token (OpenAI and Ollama). A missing or
// empty answer fails with `emptyMessage`. Retry rule applies.
base::Task<WireReply> sendChatCompletions(const ProviderContext& context, std::string origin,
                                          std::string token, base::OrderedJson body,
                                          std::chrono::milliseconds timeout,
                                          std::string emptyMessage);

// POST /v1beta/models/{model}:generateContent on the Gemini origin; no time-out, no retry.
// Fails on a blocked prompt or answer, naming the reason; an empty answer is not a failure.
base::Task<WireReply> sendGeminiGenerate(const ProviderContext& context, std::string key,
                                         std::string model, base::OrderedJson body);

// `value` as compact JSON text; nothing when it nests deeper than `maxDepth`, which the
// serializer could not write without exhausting the stack.
std::optional<std::string> compactJson(const base::Json& value, std::size_t maxDepth = 512);
std::optional<std::string> compactJson(const base::OrderedJson& value, std::size_t maxDepth = 512);

// The error text of a failed reply: "{status} {text}" or "{status} status code (no body)".
// The Anthropic style gives the whole JSON error body in compact form, its keys in the order
// they came; the OpenAI style the error object's message.
enum class ErrorBodyStyle { kAnthropic, kOpenAi };
std::string statusMessage(const base::HttpResponse& response, ErrorBodyStyle style);

}  // namespace model
