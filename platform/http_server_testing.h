// A scripted HTTP server for tests: a real HTTP/1.1 server on 127.0.0.1 (port chosen by the
// system) that answers each request with the next scripted reply and records every request
// it received, so tests can check requests byte for byte. It speaks whatever the scripted
// bodies hold; model/provider_server_testing.h builds the model providers' replies on it.
//
// The server runs on a thread of its own. enqueue(), requests() and the other members may
// be called from any thread. Destroying the server stops it, dropping unanswered requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"

namespace platform {

struct ScriptedReply {
  int status = 200;
  base::HttpHeaders headers;  // content-type application/json is added when absent
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  // When set, these bytes are written instead of an HTTP answer and the connection closes:
  // for truncated or malformed answers.
  std::optional<std::string> raw;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  base::HttpHeaders headers;  // names in lower case, in the order received
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  base::OrderedJson json() const;  // the body parsed, key order kept; throws when not JSON
};

class ScriptedHttpServer {
 public:
  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:{port}"

  // Answered in order; once the queue is empty, every request gets a 500 with a JSON error.
  void enqueue(ScriptedReply reply);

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
