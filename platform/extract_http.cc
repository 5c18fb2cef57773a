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

constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

ExtractResponse answer(http::status status, unsigned version, std::string text = {}) {
  ExtractResponse response{status, version};
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::vary, kVary);
  if (!text.empty()) {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
  }
  response.prepare_payload();
  return response;
}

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
  auto mime = trim(value.substr(0, value.find(';')));
  auto slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = mime.substr(0, slash);
  auto subtype = mime.substr(slash + 1);
  if (!beast::iequals(type, "application")) return false;
  constexpr std::string_view kSuffix = "+json";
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
  return visible && extractTokenMatches(value, expected);
}

std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

void configureExtractParser(ExtractRequestParser& parser) {
  parser.header_limit(kExtractHeadLimit);
  parser.body_limit(boost::none);
}

void limitExtractBody(ExtractRequestParser& parser) {
  parser.body_limit(kExtractBodyLimit);
}

bool hasUnframedBody(const ExtractRequestParser& parser) {
  return parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked();
}

std::optional<ExtractResponse> answerHead(const ExtractRequestHead& head,
                                          std::optional<std::uint64_t> contentLength) {
  auto version = head.version();
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > kExtractFieldCountLimit) {
    return answerMalformedHead(version, true);
  }
  if (head.method() == http::verb::options &&
      head.find(http::field::access_control_request_method) != head.end()) {
    auto preflight = answer(http::status::ok, version);
    preflight.set(http::field::access_control_allow_methods, "POST,OPTIONS");
    preflight.set(http::field::access_control_allow_headers, "*");
    return preflight;
  }
  if (pathOf(head.target()) != kExtractPath) return answer(http::status::not_found, version);
  if (head.method() != http::verb::post) {
    auto refused = answer(http::status::method_not_allowed, version);
    refused.set(http::field::allow, "POST");
    return refused;
  }
  if (contentLength && *contentLength > kExtractBodyLimit) {
    return answerBodyTooLarge(version);
  }
  return std::nullopt;
}

ExtractResponse answerExtract(const ExtractRequestHead& head, std::string&& body,
                              std::string_view expectedToken,
                              const std::function<void(base::ExtractPayload&&)>& accept) {
  auto version = head.version();
  if (!isJsonContentType(head)) {
    return answer(http::status::unsupported_media_type, version,
                  "Expected request with `Content-Type: application/json`");
  }
  auto parsed = parseExtractPayload(std::move(body));
  if (auto* error = std::get_if<PayloadError>(&parsed)) {
    if (error->kind == PayloadError::Kind::Syntax) {
      return answer(http::status::bad_request, version,
                    "Failed to parse the request body as JSON: " + error->message);
    }
    return answer(http::status::unprocessable_entity, version,
                  "Failed to deserialize the JSON body into the target type: " + error->message);
  }
  if (!hasExpectedToken(head, expectedToken)) return answer(http::status::unauthorized, version);
  accept(std::get<base::ExtractPayload>(std::move(parsed)));
  return answer(http::status::ok, version);
}

ExtractResponse answerBodyTooLarge(unsigned version) {
  return answer(http::status::payload_too_large, version,
                "Failed to buffer the request body: the body is longer than " +
                    std::to_string(kExtractBodyLimit) + " bytes");
}

ExtractResponse answerUnreadableBody(unsigned version, std::string_view error) {
  return answer(http::status::bad_request, version,
                "Failed to buffer the request body: " + std::string(error));
}

ExtractResponse answerMalformedHead(unsigned version, bool tooLong) {
  return answer(tooLong ? http::status::request_header_fields_too_large : http::status::bad_request,
                version);
}

}  // namespace platform
