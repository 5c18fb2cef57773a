// The answers of the extract endpoint, decided from a parsed request; no sockets here, so
// the network layer (extract_server.h), the tests and the fuzz target share one behaviour.
//
// Who may call. The endpoint listens on loopback, but a web page in the user's browser can
// reach loopback too, directly or through a name of its own that it points at 127.0.0.1
// (DNS rebinding). So a request is answered only when its Host is 127.0.0.1:PORT or
// localhost:PORT, and when it carries no Origin (command-line clients) or the origin of a
// browser extension ("chrome-extension://…", "moz-extension://…"); anything else is
// refused from the head, before the body is read, and the connection closed. Cross-origin headers
// are sent to the extension origins only, naming the origin itself.
//
// A request is answered in two steps. answerHead() sees only the head: the callers above,
// the cross-origin preflight, GET "/status" (204 with the right token, else 401), unknown
// paths, other methods, over-long heads and bodies announced over the limit are answered
// there, without reading the body. For POST "/extract" it answers nothing, the caller
// reads the body (at most kExtractBodyLimit bytes) and answerExtract() then checks, in
// this order, the Content-Type, the JSON, the payload's shape and the token; only then is
// the page handed to `accept`. Every answer carries "vary: origin, …"; an answer with a
// text carries "text/plain; charset=utf-8", the others no body.
//
// Pure functions (apart from `accept`); any thread.
#pragma once

#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/extract_page.h"

namespace platform {

namespace http = boost::beast::http;

using ExtractRequestHead = http::request_header<>;
using ExtractResponse = http::response<http::string_body>;
using ExtractRequestParser = http::request_parser<http::string_body>;

inline constexpr std::string_view kExtractPath = "/extract";
inline constexpr std::string_view kStatusPath = "/status";
inline constexpr std::string_view kExtractTokenHeader = "x-korvi-token";
inline constexpr std::uint64_t kExtractBodyLimit = 2'097'152;
// Request line and fields together, and the number of fields, of one request head.
inline constexpr std::uint32_t kExtractHeadLimit = 16 * 1024;
inline constexpr std::size_t kExtractFieldCountLimit = 100;

// Applies the limits above to a fresh parser. The body limit is left open while the head
// is read (answerHead() decides on an announced length) and set by limitExtractBody().
void configureExtractParser(ExtractRequestParser& parser);
// Counts the body's bytes as they arrive, chunked bodies included.
void limitExtractBody(ExtractRequestParser& parser);
// True when a parsed head leaves the body's length unknown: a Transfer-Encoding whose last
// coding is not chunked (alone, or beside a Content-Length the parser would otherwise
// follow). The parser would take the body for the next request; such a head is refused as
// bad framing.
bool hasUnframedBody(const ExtractRequestParser& parser);

// What a request is checked against: the port the endpoint is bound to (the Host must
// name it) and the token the extension must send.
struct ExtractAccess {
  std::uint16_t port = 0;
  std::string_view token;
};

// The answer decided by the head alone, or nullopt for a POST "/extract" whose body is to
// be read. `contentLength` is the announced length, if any.
std::optional<ExtractResponse> answerHead(const ExtractRequestHead& head,
                                          std::optional<std::uint64_t> contentLength,
                                          const ExtractAccess& access);

// The answer to a POST "/extract" with its whole body, whose head answerHead() let
// through. `accept` receives the page once every check has passed, before the 200 is
// built.
ExtractResponse answerExtract(const ExtractRequestHead& head, std::string&& body,
                              const ExtractAccess& access,
                              const std::function<void(base::ExtractPayload&&)>& accept);

// A body over kExtractBodyLimit (413), announced or counted as it arrived.
ExtractResponse answerBodyTooLarge(const ExtractRequestHead& head);
// A body that could not be read, such as a malformed chunk (400).
ExtractResponse answerUnreadableBody(const ExtractRequestHead& head, std::string_view error);

// A head the parser refused: 431 when it is too long, 400 else (bad framing, such as both
// Content-Length and Transfer-Encoding, or two different Content-Length values). Nothing
// of the head is trusted, so the answer carries no cross-origin header.
ExtractResponse answerMalformedHead(unsigned version, bool tooLong);

}  // namespace platform
