// The HTTPS client as the core sees it. host/ implements it on libcurl (system CAs,
// proxies from the environment). Called on the interface thread; the transfer runs on a
// worker and the answer resumes the caller on the interface thread.
//
// Any HTTP status is an answer, not an error. Transport failures throw HttpError, whose
// kind tells a time-out from every other failure to get an answer.
//
// Large downloads stream: a request with `onHead` hands the body to a sink piece by piece
// instead of collecting it, so memory does not grow with the body.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task.h"

namespace base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Receives one piece of a streamed body.
using HttpBodySink = std::function<void(std::string_view piece)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
  // Fails the request with HttpError kTimeout when no byte arrives for this long; for
  // transfers too long for an overall time-out.
  std::optional<std::chrono::seconds> stallTimeout;
  // A PEM file of certificate authorities trusted for this request in addition to the
  // system's.
  std::optional<std::string> extraCaFile;
  // Streaming. When set, called once with the final answer's status and headers (names in
  // lower case) before any of its body. A sink it returns receives every piece of the body
  // as it arrives, exactly as sent (no content decoding, so the pieces add up to the
  // Content-Length), and HttpResponse::body stays empty; an empty sink lets the body be
  // collected as usual. Both run on the worker thread of the transfer, never concurrently;
  // an exception thrown by either ends the transfer and is rethrown by send() unchanged.
  std::function<HttpBodySink(long status, const HttpHeaders& headers)> onHead;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { kConnection, kTimeout };
  HttpError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class Http {
 public:
  virtual ~Http() = default;
  virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace base
