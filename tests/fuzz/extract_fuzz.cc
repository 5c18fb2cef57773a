// libFuzzer target for the extract endpoint's request handling: the input is what a client
// sends on one connection, parsed with the endpoint's limits and answered request by
// request exactly as the server does, minus the sockets. An input starting with "JSON\n"
// goes straight to the payload reader instead. Fuzzed by scripts/fuzz.sh; its seed corpus
// (corpus/extract) is replayed in every test run.
//
// Besides the sanitizers' findings, it stops on answers that break the endpoint's rules: a
// page accepted without the token or from a caller that is refused (a Host other than
// 127.0.0.1:11420 or localhost:11420, an Origin that is not a browser extension's), a 200
// without a page, a 401 with a body, a cross-origin header naming anything but the
// request's own extension origin.
#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "platform/extract_http.h"
#include "platform/extract_payload.h"

namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

constexpr std::string_view kToken = "abcdefghijklmnop_qrstuvwxyz012345";
constexpr platform::ExtractAccess kAccess{11420, kToken};
constexpr std::string_view kJsonMode = "JSON\n";

void check(bool rule) {
  if (!rule) std::abort();
}

// Feeds the parser from `input` until the head (or the whole message) is in. False when
// the input is malformed or ends first, as a connection would be closed then.
bool feed(platform::ExtractRequestParser& parser, std::string_view& input, bool wholeMessage,
          error_code& error) {
  auto finished = [&] { return wholeMessage ? parser.is_done() : parser.is_header_done(); };
  while (!finished()) {
    if (input.empty()) {
      parser.put_eof(error);
      return !error && finished();
    }
    auto used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    input.remove_prefix(used);
    if (error == http::error::need_more) {
      error = {};
      if (used == 0) input = {};
      continue;
    }
    if (error) return false;
  }
  return true;
}

void serialize(platform::ExtractResponse& response) {
  http::serializer<false, http::string_body> out(response);
  error_code error;
  std::size_t bytes = 0;
  while (!out.is_done() && !error) {
    out.next(error, [&](error_code&, const auto& buffers) {
      bytes += boost::asio::buffer_size(buffers);
      out.consume(boost::asio::buffer_size(buffers));
    });
  }
  check(!error && bytes > 0);
}

// The caller rules, written out independently of extract_http.cc.
bool callerAllowed(const platform::ExtractRequestHead& head) {
  if (head.count(http::field::host) != 1) return false;
  auto host = std::string(head[http::field::host]);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host != "127.0.0.1:11420" && host != "localhost:11420") return false;
  auto origins = head.count(http::field::origin);
  if (origins == 0) return true;
  auto origin = std::string_view(head[http::field::origin]);
  return origins == 1 &&
         (origin.starts_with("chrome-extension://") || origin.starts_with("moz-extension://"));
}

void checkCrossOrigin(const platform::ExtractRequestHead& head,
                      const platform::ExtractResponse& answer) {
  auto allowed = answer.find(http::field::access_control_allow_origin);
  if (allowed == answer.end()) return;
  check(callerAllowed(head) && head.count(http::field::origin) == 1 &&
        allowed->value() == head[http::field::origin]);
}

void fuzzConnection(std::string_view input) {
  while (!input.empty()) {
    platform::ExtractRequestParser parser;
    platform::configureExtractParser(parser);
    error_code error;
    if (!feed(parser, input, false, error)) {
      if (error && error != http::error::partial_message) {
        auto refusal = platform::answerMalformedHead(11, error == http::error::header_limit);
        serialize(refusal);
      }
      return;
    }
    if (platform::hasUnframedBody(parser)) {
      auto refusal = platform::answerMalformedHead(11, false);
      serialize(refusal);
      return;
    }
    std::optional<std::uint64_t> announced;
    if (auto length = parser.content_length()) announced = *length;
    const auto& head = parser.get().base();
    auto response = platform::answerHead(head, announced, kAccess);
    if (response) {
      check(response->result() != http::status::no_content || callerAllowed(head));
      checkCrossOrigin(head, *response);
      serialize(*response);
      if (!parser.is_done()) return;  // the server closes instead of reading the body
      continue;
    }
    platform::limitExtractBody(parser);
    parser.eager(true);
    if (!feed(parser, input, true, error)) {
      if (error == http::error::body_limit) {
        auto tooLarge = platform::answerBodyTooLarge(parser.get().base());
        serialize(tooLarge);
      } else if (error) {
        auto unreadable = platform::answerUnreadableBody(parser.get().base(), error.message());
        serialize(unreadable);
      }
      return;
    }
    auto request = parser.release();
    auto token = std::find_if(request.base().begin(), request.base().end(), [](const auto& field) {
      return boost::beast::iequals(field.name_string(), "x-korvi-token");
    });
    bool tokenRight = token != request.base().end() && token->value() == kToken;
    bool accepted = false;
    check(callerAllowed(request.base()));
    auto answer = platform::answerExtract(request.base(), std::move(request.body()), kAccess,
                                          [&](base::ExtractPayload&&) { accepted = true; });
    check(accepted == (answer.result() == http::status::ok));
    check(!accepted || tokenRight);
    checkCrossOrigin(request.base(), answer);
    check(answer.result() != http::status::unauthorized || answer.body().empty());
    serialize(answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, kJsonMode.size()) == kJsonMode) {
    std::string body(input.substr(kJsonMode.size()));
    auto result = platform::parseExtractPayload(std::move(body));
    if (auto* error = std::get_if<platform::PayloadError>(&result)) {
      check(error->message.find(" at line ") != std::string::npos);
    }
    return 0;
  }
  fuzzConnection(input);
  return 0;
}
