// base::Http on libcurl: HTTPS verified against the system's certificate authorities
// (plus a request's extra ones), proxies taken from the environment (http_proxy,
// https_proxy, no_proxy), redirects not followed, only http and https. Each request gets
// its own easy handle on a worker of the shared pool; the answer resumes the caller on the
// interface thread. A request with onHead streams its body to the caller's sink.
//
// A request's time-out covers the whole exchange and becomes HttpError kTimeout; every other
// failure to get a complete answer (refused, reset, truncated, bad certificate, a collected
// answer over kMaxResponseBytes) becomes HttpError kConnection with libcurl's text; a stall
// beyond the request's stallTimeout is kTimeout too. The detail
// never holds the URL's query, a header or a body.
//
// libcurl (kCurlLibrary) is loaded on the first request, not linked: it and the libraries
// under it would double the start of every command that sends nothing. A system without it
// fails each request with HttpError kConnection "cannot load libcurl.so.4".
//
// send() is called on the interface thread; the object holds no state between requests and
// may be shared by any number of callers.
#pragma once

#include <cstddef>

#include "base/http.h"

namespace platform {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

class CurlHttp final : public base::Http {
 public:
  // Replies larger than this are refused rather than held in memory without bound.
  static constexpr std::size_t kMaxResponseBytes = 256u << 20;

  base::Task<base::HttpResponse> send(base::HttpRequest request) override;
};

}  // namespace platform
