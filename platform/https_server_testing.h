// A real HTTPS server on 127.0.0.1 for the update tests. Its certificate is issued, when
// the server is made, by a certificate authority of its own made with the openssl tool in
// a fresh temporary directory; only a client that trusts caFile() accepts it, so nothing
// else on the machine trusts it.
//
// Routes answer every GET of their target the same way; requests to other targets get 404.
// The server runs on a thread of its own; every member may be called from any thread.
// Destroying the server stops it and removes its files. Not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"

namespace platform {

struct HttpsRoute {
  int status = 200;
  base::HttpHeaders headers;
  std::string body;
  // Sent chunked, so the answer announces no length.
  bool chunked = false;
  // When set, the body is this file's bytes, read as they are sent (large packages).
  std::optional<std::filesystem::path> bodyFile;
  // When set, the connection is closed after this many bytes of the body.
  std::optional<std::size_t> cutAfter;
};

struct HttpsRequest {
  std::string method;
  std::string target;
  base::HttpHeaders headers;  // names as sent, in the order received

  // The first header of that name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
 public:
  // With `authority`, the server's certificate is issued by that server's authority.
  explicit HttpsServer(const HttpsServer* authority = nullptr);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:{port}"
  std::string url(std::string_view target) const { return origin() + std::string(target); }
  // The PEM certificate of the server's authority.
  std::filesystem::path caFile() const;
  // Another authority's certificate, which did not issue the server's.
  std::filesystem::path otherCaFile() const;

  void route(std::string target, HttpsRoute answer);
  std::vector<HttpsRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
