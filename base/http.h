// The HTTPS client as the core sees it. host/ implements it on libcurl (system CAs,
// proxies from the environment). Called on the interface thread; the transfer runs on a
// worker and the answer resumes the caller on the interface thread.
//
// Any HTTP status is an answer, not an error. Transport failures throw HttpError, whose
// kind tells a time-out from every other failure to get an answer.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task.h"

namespace base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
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
