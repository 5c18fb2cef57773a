/*
 * Each request passes through as a parsed head and, for an extraction, a body, and comes out as a
 * complete response value. plainAnswer() builds every response; answer() wraps it to let an
 * extension read the result, and refusal() wraps it to end the connection. answerHead() checks in
 * a fixed order and returns at the first check that settles the request, nullopt meaning "read the
 * body". answerExtract() does not repeat the Host and caller checks, so it needs a head that
 * answerHead() has let through. Nothing is kept between calls: port and token come in with
 * ExtractAccess.
 */
#include "platform/extract_http.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <iterator>
#include <utility>
#include <variant>

#include "platform/extract_payload.h"
#include "platform/extract_token.h"

namespace platform {
namespace {

namespace beast = boost::beast;

// Set on every answer, refusals included, so that a cache does not reuse an answer made for one
// origin for another.
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kAllowedMethods = "GET,POST,OPTIONS";
// A JSON content type and a custom token field both make a browser ask first, so both names are
// listed. The second must stay the same as kExtractTokenHeader.
constexpr std::string_view kAllowedHeaders = "content-type,x-korvi-token";

// Who sent a request, as its Origin tells. Browsers attach an Origin to every cross-origin
// request and to every POST; command-line clients send none.
enum class Caller { kLocal, kExtension, kWebPage };

// "chrome-extension://{id}" or "moz-extension://{id}"; the id is what both browsers make
// (letters, digits, hyphens), so an accepted origin is safe to send back.
bool isExtensionOrigin(std::string_view origin) {
  for (std::string_view scheme : {"chrome-extension://", "moz-extension://"}) {
    if (!origin.starts_with(scheme)) continue;
    auto id = origin.substr(scheme.size());
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
  }
  return false;
}

Caller callerOf(const ExtractRequestHead& head) {
  auto origins = head.count(http::field::origin);
  if (origins == 0) return Caller::kLocal;
  // With two Origin fields, head[] would show only the first, so a repeated Origin counts as a web
  // page, as does the value "null".
  if (origins == 1 && isExtensionOrigin(head[http::field::origin])) return Caller::kExtension;
  return Caller::kWebPage;
}

ExtractResponse plainAnswer(http::status status, unsigned version, std::string text) {
  ExtractResponse response{status, version};
  response.set(http::field::vary, kVary);
  if (!text.empty()) {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
  }
  // Derives the length field from the body, so it has to come after the body is set.
  response.prepare_payload();
  return response;
}

// An answer to a request whose callers answerHead() has let through: an extension may
// read it.
ExtractResponse answer(const ExtractRequestHead& head, http::status status, std::string text = {}) {
  auto response = plainAnswer(status, head.version(), std::move(text));
  if (callerOf(head) == Caller::kExtension) {
    response.set(http::field::access_control_allow_origin, head[http::field::origin]);
  }
  return response;
}

// A caller the endpoint does not answer: refused, and the connection closed after it.
ExtractResponse refusal(http::status status, unsigned version, std::string text) {
  auto response = plainAnswer(status, version, std::move(text));
  // Only marks the message as the last on its connection; nothing is closed here.
  response.keep_alive(false);
  return response;
}

// The answer to a Host other than one naming this endpoint, or nullopt when it is ours.
// One Host field is required (HTTP/1.1); a name of any other host is how a page that
// rebinds its own name to 127.0.0.1 would arrive.
std::optional<ExtractResponse> refuseHost(const ExtractRequestHead& head, std::uint16_t port) {
  auto version = head.version();
  if (head.count(http::field::host) != 1) {
    return refusal(http::status::bad_request, version,
                   "Bad request: exactly one Host field is required");
  }
  auto host = std::string_view(head[http::field::host]);
  // The port must be spelled out: with port 8080, "LOCALHOST:8080" passes, while "localhost" and
  // "localhost:80" get 421.
  auto suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (beast::iequals(host, std::string(name) + suffix)) return std::nullopt;
  }
  return refusal(http::status::misdirected_request, version,
                 "Misdirected request: this endpoint answers only to 127.0.0.1" + suffix +
                     " and localhost" + suffix);
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "application/json" or "application/<anything>+json", any parameters after a ';'.
bool isJsonContentType(const ExtractRequestHead& head) {
  auto found = head.find(http::field::content_type);
  if (found == head.end()) return false;
  auto value = std::string_view(found->value());
  // Without a ';', find() gives npos and substr() keeps the whole value. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON " and then trimmed.
  auto mime = trim(value.substr(0, value.find(';')));
  auto slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = mime.substr(0, slash);
  auto subtype = mime.substr(slash + 1);
  if (!beast::iequals(type, "application")) return false;
  constexpr std::string_view kSuffix = "+json";
  // The strict size comparison keeps the subtraction from wrapping and demands something before
  // the suffix: "ld+json" (7 > 5) passes, "+json" (5) does not.
  return beast::iequals(subtype, "json") ||
         (subtype.size() > kSuffix.size() &&
          beast::iequals(subtype.substr(subtype.size() - kSuffix.size()), kSuffix));
}

// The first token field only; every byte must be visible ASCII or a tab.
bool hasExpectedToken(const ExtractRequestHead& head, std::string_view expected) {
  auto first = std::find_if(head.begin(), head.end(), [](const auto& field) {
    return beast::iequals(field.name_string(), kExtractTokenHeader);
  });
  if (first == head.end()) return false;
  auto value = std::string_view(first->value());
  bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  // An empty value passes the byte check and is left to extractTokenMatches(); a wrong first field
  // is not made good by a right second one.
  return visible && extractTokenMatches(value, expected);
}

// Drops the query and normalises nothing else: "/extract?a=1" is the extract path, "/extract/" is
// unknown.
std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

// Call before reading the head. Beast's default body limit for requests is 1 MiB, and it would
// fail the parse on a longer announced length before answerHead() could word its own 413.
void configureExtractParser(ExtractRequestParser& parser) {
  parser.header_limit(kExtractHeadLimit);
  parser.body_limit(boost::none);
}

// Call between answerHead() and reading the body; until then the body has no limit at all.
void limitExtractBody(ExtractRequestParser& parser) {
  parser.body_limit(kExtractBodyLimit);
}

bool hasUnframedBody(const ExtractRequestParser& parser) {
  // "gzip" alone gives true, "gzip, chunked" gives false. The head must be complete before
  // chunked() can tell.
  return parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked();
}

std::optional<ExtractResponse> answerHead(const ExtractRequestHead& head,
                                          std::optional<std::uint64_t> contentLength,
                                          const ExtractAccess& access) {
  // Repeated fields count one by one: 100 pass, 101 get 431. Being first, it bounds the field
  // searches that follow.
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > kExtractFieldCountLimit) {
    return answerMalformedHead(head.version(), true);
  }
  // Must not rely on the Origin check below: a page on a rebound name sends same-origin GETs
  // without an Origin, which callerOf() takes for a local client. Only the Host gives it away.
  if (auto refused = refuseHost(head, access.port)) return refused;
  if (callerOf(head) == Caller::kWebPage) {
    return refusal(http::status::forbidden, head.version(),
                   "Forbidden: requests from web pages are not accepted");
  }
  // Answered before path and token are looked at, since a browser sends its preflight without the
  // token. A plain OPTIONS falls through to 404 or 405.
  if (head.method() == http::verb::options &&
      head.find(http::field::access_control_request_method) != head.end()) {
    auto preflight = answer(head, http::status::ok);
    preflight.set(http::field::access_control_allow_methods, kAllowedMethods);
    preflight.set(http::field::access_control_allow_headers, kAllowedHeaders);
    return preflight;
  }
  auto path = pathOf(head.target());
  if (path == kStatusPath) {
    if (head.method() != http::verb::get) {
      auto refused = answer(head, http::status::method_not_allowed);
      refused.set(http::field::allow, "GET");
      return refused;
    }
    return answer(head, hasExpectedToken(head, access.token) ? http::status::no_content
                                                             : http::status::unauthorized);
  }
  if (path != kExtractPath) return answer(head, http::status::not_found);
  if (head.method() != http::verb::post) {
    auto refused = answer(head, http::status::method_not_allowed);
    refused.set(http::field::allow, "POST");
    return refused;
  }
  // A body of exactly 2097152 bytes passes. A chunked body announces no length and is left to the
  // limit set by limitExtractBody().
  if (contentLength && *contentLength > kExtractBodyLimit) return answerBodyTooLarge(head);
  return std::nullopt;
}

ExtractResponse answerExtract(const ExtractRequestHead& head, std::string&& body,
                              const ExtractAccess& access,
                              const std::function<void(base::ExtractPayload&&)>& accept) {
  if (!isJsonContentType(head)) {
    return answer(head, http::status::unsupported_media_type,
                  "Expected request with `Content-Type: application/json`");
  }
  auto parsed = parseExtractPayload(std::move(body));
  if (auto* error = std::get_if<PayloadError>(&parsed)) {
    if (error->kind == PayloadError::Kind::kSyntax) {
      return answer(head, http::status::bad_request,
                    "Failed to parse the request body as JSON: " + error->message);
    }
    return answer(head, http::status::unprocessable_entity,
                  "Failed to deserialize the JSON body into the target type: " + error->message);
  }
  // Coming after the parse, a wrong token with malformed JSON gets 400, not 401.
  if (!hasExpectedToken(head, access.token)) return answer(head, http::status::unauthorized);
  // Moving the variant lets the page be moved out, not copied. If `accept` throws, no 200 is
  // built.
  accept(std::get<base::ExtractPayload>(std::move(parsed)));
  return answer(head, http::status::ok);
}

ExtractResponse answerBodyTooLarge(const ExtractRequestHead& head) {
  return answer(head, http::status::payload_too_large,
                "Failed to buffer the request body: the body is longer than " +
                    std::to_string(kExtractBodyLimit) + " bytes");
}

ExtractResponse answerUnreadableBody(const ExtractRequestHead& head, std::string_view error) {
  return answer(head, http::status::bad_request,
                "Failed to buffer the request body: " + std::string(error));
}

ExtractResponse answerMalformedHead(unsigned version, bool tooLong) {
  // Needs no head, so it also serves when parsing stopped midway.
  return plainAnswer(
      tooLong ? http::status::request_header_fields_too_large : http::status::bad_request, version,
      {});
}

}  // namespace platform
