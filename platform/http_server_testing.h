// A scripted HTTP server for tests: a real HTTP/1.1 server on 127.0.0.1 (port chosen by the
// system), plain or over TLS, that answers each request from its script and records every
// request it received, so tests can check requests byte for byte. It speaks whatever the
// scripted bodies hold; model/provider_server_testing.h builds the model providers' replies
// on it and platform/https_server_testing.h gives it a certificate authority of its own.
//
// A request whose target has a route gets that route's answer; any other gets the next
// queued reply. Once the queue is empty, a request gets a 404 when the server has routes and
// a 500 with a JSON error when it has none.
//
// The server runs on a thread of its own. enqueue(), route(), requests() and the other
// members may be called from any thread. Destroying the server stops it, dropping
// unanswered requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"

namespace platform {

// One answer from the queue.
struct ScriptedReply {
  int status = 200;
  base::HttpHeaders headers;  // content-type application/json is added when absent
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  // When set, these bytes are written instead of an HTTP answer and the connection closes:
  // for truncated or malformed answers.
  std::optional<std::string> raw;
};

// The answer to every request for one target.
struct RoutedReply {
  int status = 200;
  base::HttpHeaders headers;  // sent as they stand, nothing added
  std::string body;
  // Sent chunked, so the answer announces no length.
  bool chunked = false;
  // When set, the body is this file's bytes, read as they are sent (large packages).
  std::optional<std::filesystem::path> bodyFile;
  // When set, the connection is closed after this many bytes of the body.
  std::optional<std::size_t> cutAfter;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  base::HttpHeaders headers;  // names as sent, in the order received
  std::string body;

  // The first header of that name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
  base::OrderedJson json() const;  // the body parsed, key order kept; throws when not JSON
};

// The PEM files a server speaks TLS with.
struct ServerCertificate {
  std::filesystem::path chain;
  std::filesystem::path privateKey;
};

class ScriptedHttpServer {
 public:
  // Plain HTTP.
  ScriptedHttpServer();
  // TLS with that certificate; throws when the files cannot be loaded.
  explicit ScriptedHttpServer(const ServerCertificate& certificate);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:{port}", or https with TLS
  std::string url(std::string_view target) const { return origin() + std::string(target); }

  void enqueue(ScriptedReply reply);
  // Replaces any earlier route for the same target.
  void route(std::string target, RoutedReply answer);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An origin on 127.0.0.1 where nothing listens: connections are refused.
std::string refusedOrigin();

// Wraps another client and remembers the time-out of every request it passes on. The
// wrapped client must outlive it.
class TimeoutRecordingHttp final : public base::Http {
 public:
  explicit TimeoutRecordingHttp(base::Http& inner) : inner_(inner) {}
  base::Task<base::HttpResponse> send(base::HttpRequest request) override;
  std::vector<std::optional<std::chrono::milliseconds>> timeouts;

 private:
  base::Http& inner_;
};

// Wraps another client and caps every request's time-out, so a test can reach a
// provider's time-out without waiting minutes. The wrapped client must outlive it.
class CappedTimeoutHttp final : public base::Http {
 public:
  CappedTimeoutHttp(base::Http& inner, std::chrono::milliseconds cap) : inner_(inner), cap_(cap) {}
  base::Task<base::HttpResponse> send(base::HttpRequest request) override;

 private:
  base::Http& inner_;
  std::chrono::milliseconds cap_;
};

}  // namespace platform
