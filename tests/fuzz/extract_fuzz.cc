// libFuzzer target for the extract endpoint's request handling: the input is what a client
// sends on one connection, parsed with the endpoint's limits and answered request by
// request exactly as the server does, minus the sockets. An input starting with "JSON\n"
// goes straight to the payload reader instead. Built and run by scripts/fuzz-extract.sh.
//
// Besides the sanitizers' findings, it stops on answers that break the endpoint's rules: a
// page accepted without the token, a 200 without a page, a 401 with a body.
#include <algorithm>
#include <boost/beast/http.hpp>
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
    auto response = platform::answerHead(parser.get().base(), announced);
    if (response) {
      serialize(*response);
      if (!parser.is_done()) return;  // the server closes instead of reading the body
      continue;
    }
    platform::limitExtractBody(parser);
    parser.eager(true);
    if (!feed(parser, input, true, error)) {
      if (error == http::error::body_limit) {
        auto tooLarge = platform::answerBodyTooLarge(11);
        serialize(tooLarge);
      } else if (error) {
        auto unreadable = platform::answerUnreadableBody(11, error.message());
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
    auto answer = platform::answerExtract(request.base(), std::move(request.body()), kToken,
                                          [&](base::ExtractPayload&&) { accepted = true; });
    check(accepted == (answer.result() == http::status::ok));
    check(!accepted || tokenRight);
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
