/*
 * Sends a request to a model service and turns the answer into a WireReply or a std::runtime_error
 * with the text for the user. Each send function builds its POST with jsonPost, adds its key
 * header and parses the answer with parseOrNull; member and firstElement then walk the reply and
 * give null for whatever is missing, so one check at the end of a walk covers each step. The
 * Claude and chat-completions calls go through sendWithRetry, which gets its waits from retryDelay
 * and its status errors from statusMessage. The Gemini call sends once and words its own errors.
 */
#include "model/provider_wire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/runtime.h"

namespace model {
namespace {

using base::HttpRequest;
using base::HttpResponse;
using base::Json;

// A wait longer than this is treated as this; it keeps the conversion to integer defined.
constexpr double kLongestWaitMs = 1e12;

// Gives a factor between 0.75 and 1 that shortens the back-off at random, so clients that failed
// together do not all return together. Only the top 53 of the 64 bits are used, as many as a
// double holds exactly. A unit of 0.5 gives 0.875, which turns 1000 ms into 875 ms.
double uniformFactor() {
  std::array<std::byte, 8> bytes;
  base::randomBytes(bytes);
  std::uint64_t bits = 0;
  for (auto byte : bytes) bits = (bits << 8) | static_cast<std::uint64_t>(byte);
  double unit = static_cast<double>(bits >> 11) / static_cast<double>(1ULL << 53);  // [0, 1)
  return 1.0 - 0.25 * unit;
}

// A body that is not valid JSON becomes null, which the lookups below accept, so callers need no
// separate path for a failed parse.
template <typename J = Json>
J parseOrNull(const std::string& body) {
  J parsed = base::parseWholeJson<J>(body);
  if (parsed.is_discarded()) return J();
  return parsed;  // moved: a copy of a deeply nested value would recurse
}

// A member of an object, or null when `value` is not an object or lacks it.
template <typename J>
const J& member(const J& value, std::string_view key) {
  // Static, so the reference returned for a missing member stays valid after the call. Any other
  // result points into the argument, which must therefore outlive it.
  static const J kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

const Json& firstElement(const Json& value) {
  static const Json kNull;
  // The emptiness test comes first because front() on an empty array is undefined.
  return value.is_array() && !value.empty() ? value.front() : kNull;
}

// Token counts the service did not report, or reported as something other than a
// non-negative whole number, count as 0.
std::int64_t countOf(const Json& record, std::string_view key) {
  const Json& value = member(record, key);
  // The parser keeps non-negative integers as unsigned, so this is the usual branch. The cap at
  // INT64_MAX stops a huge count from turning negative in the cast.
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
  }
  if (value.is_number_integer()) return std::max<std::int64_t>(0, value.get<std::int64_t>());
  return 0;
}

// Anything but spaces after the number rejects the whole text: "2.5 " gives 2.5, "2s" gives
// nothing. An HTTP date is rejected as well, which lets retryDelay try parseHttpDate on the same
// header.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  while (end != nullptr && *end == ' ') ++end;
  if (end == text.c_str() || (end != nullptr && *end != '\0') || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// An HTTP date in its preferred form, "Sun, 06 Nov 1994 08:49:37 GMT", as ms since the epoch.
std::optional<std::int64_t> parseHttpDate(const std::string& text) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The width of 3 leaves room for the terminating zero in the 4-byte buffers. All eight fields
  // must be filled, so a text that stops early gives nothing.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour,
                  &minute, &second, zone) != 8 ||
      std::string_view(zone) != "GMT") {
    return std::nullopt;
  }
  auto found = std::find_if(kMonths.begin(), kMonths.end(),
                            [&](const char* name) { return std::string_view(name) == month; });
  if (found == kMonths.end()) return std::nullopt;
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, so "Nov" is stored as 10.
  parts.tm_year = year - 1900;
  parts.tm_mon = static_cast<int>(found - kMonths.begin());
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
  std::time_t seconds = timegm(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

// A negative wait, such as one computed from a date already past, becomes 0 and the retry follows
// at once.
std::chrono::milliseconds clampedWait(double ms) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(ms, 0.0, kLongestWaitMs)));
}

// Picks the wait before the next attempt from the first source that can be read: retry-after-ms,
// then retry-after as seconds or as a date, then exponential back-off. A null response means that
// no answer arrived, which leaves only the back-off. The random factor applies to the back-off
// alone; a wait the service asked for is kept as given.
std::chrono::milliseconds retryDelay(const HttpResponse* response, int retriesSoFar,
                                     const RetryTiming& timing) {
  if (response != nullptr) {
    if (auto header = response->header("retry-after-ms")) {
      if (auto ms = parseNumber(*header)) return clampedWait(*ms);
    }
    if (auto header = response->header("retry-after")) {
      if (auto seconds = parseNumber(*header)) return clampedWait(*seconds * 1000.0);
      if (auto date = parseHttpDate(*header)) {
        // A date names a moment, not a length, so the current time is taken off: a date 3000 ms
        // ahead gives a wait of 3000 ms.
        return clampedWait(static_cast<double>(*date - timing.nowMs()));
      }
    }
  }
  // Doubles from half a second: 0 retries give 0.5 s, 1 gives 1 s, and from 4 on the wait stays at
  // 8 s.
  double seconds = std::min(0.5 * std::pow(2.0, retriesSoFar), 8.0);
  return clampedWait(seconds * 1000.0 * timing.randomFactor());
}

bool isRetryableStatus(const HttpResponse& response) {
  // The service can overrule the status in both directions, but only with exactly "true" or
  // "false"; any other value leaves the decision to the status.
  if (auto forced = response.header("x-should-retry")) {
    if (*forced == "true") return true;
    if (*forced == "false") return false;
  }
  long status = response.status;
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

bool isSuccess(const HttpResponse& response) {
  return response.status >= 200 && response.status < 300;
}

std::string transportMessage(base::HttpError::Kind kind) {
  return kind == base::HttpError::Kind::kTimeout ? "Request timed out." : "Connection error.";
}

// Sends `request` until it succeeds, at most kMaxRetries more times, and returns the first
// successful (2xx) answer.
base::Task<HttpResponse> sendWithRetry(const ProviderContext& context, HttpRequest request,
                                       ErrorBodyStyle style) {
  for (int retries = 0;; ++retries) {
    // Declared inside the loop, so an attempt that fails in transport is not judged by the answer
    // of the attempt before it.
    std::optional<HttpResponse> response;
    base::HttpError::Kind failure = base::HttpError::Kind::kConnection;
    try {
      // The request is not moved here, because a later attempt has to send it again.
      response = co_await context.http.send(request);
    } catch (const base::HttpError& error) {
      // C++ does not allow co_await inside a catch block, so the kind is only noted here and the
      // wait comes after the block.
      failure = error.kind();
    }
    if (response && isSuccess(*response)) co_return std::move(*response);
    bool retry = !response || isRetryableStatus(*response);
    // With kMaxRetries at 2, retries runs through 0, 1 and 2, so the third failure is the one
    // thrown. A status that is not retryable is thrown on the first attempt.
    if (!retry || retries >= kMaxRetries) {
      throw std::runtime_error(response ? statusMessage(*response, style)
                                        : transportMessage(failure));
    }
    co_await context.timing.sleep(
        retryDelay(response ? &*response : nullptr, retries, context.timing));
  }
}

HttpRequest jsonPost(std::string url, const base::OrderedJson& body,
                     std::optional<std::chrono::milliseconds> timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("content-type", "application/json");
  // Text that is not valid UTF-8 is sent with replacement characters rather than failing.
  request.body = body.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
  request.timeout = timeout;
  return request;
}

// Keeps a model name from changing the path it is placed in.
std::string percentEncodeSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shift below must give an
  // index from 0 to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A slash is 0x2F: the high half picks 2 and the low half F, so it is sent as %2F and starts
      // no new path segment.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string reasonPhrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string blockReasonOf(const Json& value, std::string_view key) {
  const Json& reason = member(value, key);
  return reason.is_string() ? reason.get<std::string>() : "unspecified";
}

}  // namespace

RetryTiming RetryTiming::system() {
  return RetryTiming{
      [](std::chrono::milliseconds delay) { return base::sleepFor(delay); },
      [] { return base::nowMs(); },
      uniformFactor,
  };
}

namespace {
// Measures the nesting with a list of its own before calling dump, which recurses once per level.
// The outermost array or object has depth 1 and scalars do not count: with a maxDepth of 2, [[1]]
// is written and [[[1]]] gives nothing.
template <typename J>
std::optional<std::string> compactJsonOf(const J& value, std::size_t maxDepth) {
  std::vector<std::pair<const J*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > maxDepth) return std::nullopt;
    for (const J& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return value.dump();
}
}  // namespace

std::optional<std::string> compactJson(const Json& value, std::size_t maxDepth) {
  return compactJsonOf(value, maxDepth);
}

std::optional<std::string> compactJson(const base::OrderedJson& value, std::size_t maxDepth) {
  return compactJsonOf(value, maxDepth);
}

// Works down from the most specific text to the rawest. In the OpenAI style, status 401 with
// {"error":{"message":"bad key"}} gives "401 bad key"; without a usable message the error object
// is quoted, and without that the whole body.
std::string statusMessage(const HttpResponse& response, ErrorBodyStyle style) {
  using base::OrderedJson;
  std::string status = std::to_string(response.status);
  if (response.body.empty()) return status + " status code (no body)";
  // Ordered, so the text quotes the body as the service wrote it.
  OrderedJson body = parseOrNull<OrderedJson>(response.body);
  if (body.is_null()) return status + " " + response.body;
  if (style == ErrorBodyStyle::kOpenAi) {
    const OrderedJson& error = member(body, "error");
    const OrderedJson& message = member(error, "message");
    // An empty message says nothing; the error object then stands for it.
    if (message.is_string() && !message.get_ref<const std::string&>().empty()) {
      return status + " " + message.get<std::string>();
    }
    if (!error.is_null()) {
      if (auto text = compactJson(error)) return status + " " + *text;
    }
  }
  // A body nested too deeply for compactJson is quoted as received.
  return status + " " + compactJson(body).value_or(response.body);
}

// The strings and the body are taken by value, so they live in the coroutine for as long as it is
// suspended; context is only a reference.
base::Task<WireReply> sendClaudeMessages(const ProviderContext& context, std::string key,
                                         base::OrderedJson body, std::chrono::milliseconds timeout,
                                         std::string unexpectedMessage) {
  HttpRequest request = jsonPost(context.hosts.anthropic + "/v1/messages", body, timeout);
  request.headers.emplace_back("x-api-key", std::move(key));
  request.headers.emplace_back("anthropic-version", "2023-06-01");
  request.headers.emplace_back("anthropic-dangerous-direct-browser-access", "true");
  HttpResponse response =
      co_await sendWithRetry(context, std::move(request), ErrorBodyStyle::kAnthropic);
  // Must stay a named local: block, text and usage all refer into it.
  Json reply = parseOrNull(response.body);
  const Json& block = firstElement(member(reply, "content"));
  const Json& text = member(block, "text");
  // A successful status with an unreadable body ends here too, since each lookup on null gives
  // null again.
  if (member(block, "type") != "text" || !text.is_string()) {
    throw std::runtime_error(unexpectedMessage);
  }
  const Json& usage = member(reply, "usage");
  co_return WireReply{text.get<std::string>(),
                      {countOf(usage, "input_tokens"), countOf(usage, "output_tokens")}};
}

base::Task<WireReply> sendChatCompletions(const ProviderContext& context, std::string origin,
                                          std::string token, base::OrderedJson body,
                                          std::chrono::milliseconds timeout,
                                          std::string emptyMessage) {
  HttpRequest request = jsonPost(origin + "/v1/chat/completions", body, timeout);
  request.headers.emplace_back("authorization", "Bearer " + token);
  HttpResponse response =
      co_await sendWithRetry(context, std::move(request), ErrorBodyStyle::kOpenAi);
  Json reply = parseOrNull(response.body);
  const Json& content =
      member(member(firstElement(member(reply, "choices")), "message"), "content");
  // Tests the end of the walk choices[0].message.content, so a reply that lacks any step of it
  // fails with the same message as an empty answer.
  if (!content.is_string() || content.get_ref<const std::string&>().empty()) {
    throw std::runtime_error(emptyMessage);
  }
  const Json& usage = member(reply, "usage");
  co_return WireReply{content.get<std::string>(),
                      {countOf(usage, "prompt_tokens"), countOf(usage, "completion_tokens")}};
}

base::Task<WireReply> sendGeminiGenerate(const ProviderContext& context, std::string key,
                                         std::string model, base::OrderedJson body) {
  std::string url =
      context.hosts.gemini + "/v1beta/models/" + percentEncodeSegment(model) + ":generateContent";
  HttpRequest request = jsonPost(url, body, std::nullopt);
  request.headers.emplace_back("x-goog-api-key", std::move(key));
  std::optional<HttpResponse> answer;
  base::HttpError::Kind failure = base::HttpError::Kind::kConnection;
  try {
    // There is no second attempt, so the request can be moved.
    answer = co_await context.http.send(std::move(request));
  } catch (const base::HttpError& error) {
    failure = error.kind();
  }
  if (!answer) throw std::runtime_error(transportMessage(failure));
  Json reply = parseOrNull(answer->body);
  if (!isSuccess(*answer)) {
    std::string reason = reasonPhrase(answer->status);
    // The key travels in a header, so the quoted address does not contain it. Status 429 gives
    // "[429 Too Many Requests]"; a status without a known phrase gives the number alone.
    std::string message = "Error fetching from " + url + ": [" + std::to_string(answer->status) +
                          (reason.empty() ? "" : " " + reason) + "]";
    const Json& detail = member(member(reply, "error"), "message");
    if (detail.is_string()) message += " " + detail.get<std::string>();
    throw std::runtime_error(message);
  }
  const Json& candidates = member(reply, "candidates");
  const Json& first = firstElement(candidates);
  // Feedback on the prompt counts as a block only when no candidate came with it.
  if (first.is_null() && !member(reply, "promptFeedback").is_null()) {
    throw std::runtime_error("Gemini blocked the prompt: " +
                             blockReasonOf(member(reply, "promptFeedback"), "blockReason"));
  }
  const Json& finish = member(first, "finishReason");
  // Other finish reasons pass, so an answer cut short by a token limit is returned as far as it
  // goes.
  if (finish == "SAFETY" || finish == "RECITATION" || finish == "LANGUAGE") {
    throw std::runtime_error("Gemini blocked the answer: " + finish.get<std::string>());
  }
  std::string text;
  const Json& parts = member(member(first, "content"), "parts");
  if (parts.is_array()) {
    // An answer may be split over several parts, which are joined in order; parts without text are
    // skipped.
    for (const Json& part : parts) {
      const Json& piece = member(part, "text");
      if (piece.is_string()) text += piece.get_ref<const std::string&>();
    }
  }
  const Json& usage = member(reply, "usageMetadata");
  co_return WireReply{std::move(text),
                      {countOf(usage, "promptTokenCount"), countOf(usage, "candidatesTokenCount")}};
}

}  // namespace model
