// The answers of the extract endpoint, decided from a parsed request; no sockets here, so
// the network layer (extract_server.h), the tests and the fuzz target share one behaviour.
//
// A request is answered in two steps. answerHead() sees only the head: the cross-origin
// preflight, unknown paths, other methods, over-long heads and bodies announced over the
// limit are answered there, without reading the body. For POST "/extract" it answers
// nothing, the caller reads the body (at most kExtractBodyLimit bytes) and answerExtract()
// then checks, in this order, the Content-Type, the JSON, the payload's shape and the
// token; only then is the page handed to `accept`. Every answer carries the cross-origin
// policy; an answer with a text carries "text/plain; charset=utf-8", the others no body.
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

// The answer decided by the head alone, or nullopt for a POST "/extract" whose body is to
// be read. `contentLength` is the announced length, if any.
std::optional<ExtractResponse> answerHead(const ExtractRequestHead& head,
                                          std::optional<std::uint64_t> contentLength);

// The answer to a POST "/extract" with its whole body. `accept` receives the page once
// every check has passed, before the 200 is built.
ExtractResponse answerExtract(const ExtractRequestHead& head, std::string&& body,
                              std::string_view expectedToken,
                              const std::function<void(base::ExtractPayload&&)>& accept);

// A body over kExtractBodyLimit (413), announced or counted as it arrived.
ExtractResponse answerBodyTooLarge(unsigned version);
// A body that could not be read, such as a malformed chunk (400).
ExtractResponse answerUnreadableBody(unsigned version, std::string_view error);

// A head the parser refused: 431 when it is too long, 400 else (bad framing, such as both
// Content-Length and Transfer-Encoding, or two different Content-Length values).
ExtractResponse answerMalformedHead(unsigned version, bool tooLong);

}  // namespace platform
