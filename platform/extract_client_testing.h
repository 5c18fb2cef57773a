// Test clients for the extract endpoint: a real HTTP client (libcurl) that keeps its
// connection alive between calls, and a raw TCP exchange for framing that a well-behaved
// client never sends. Loopback only. Blocking; call from any one thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::testing {

struct HttpReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first value of `name` (lower case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpCall {
  std::string method = "POST";
  std::string path = "/extract";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Throws std::runtime_error when no answer arrives.
  HttpReply call(const HttpCall& request);
  // A POST "/extract" with a JSON body and, when given, the token header.
  HttpReply post(std::string body, std::optional<std::string> token);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::uint16_t port_;
};

// What a raw connection received; `closed` tells whether the server closed it (else the
// time limit ended the read).
struct RawExchange {
  std::string received;
  bool closed = false;
};

// One client connection kept open by the test.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer has closed or reset the connection.
  bool send(std::string_view bytes);
  // Ends the sending side; the answer can still be read.
  void finishSending();
  bool peerClosed();
  // Reads until the server closes the connection or `limit` passes.
  RawExchange readAll(std::chrono::milliseconds limit);

 private:
  int fd_;
};

// A port on 127.0.0.1 that was free a moment ago, for code that takes its port from the
// environment rather than from the system (the program's extract endpoint).
std::uint16_t freeLoopbackPort();

// Writes `bytes` to a fresh connection, then reads like RawConnection::readAll.
RawExchange rawExchange(std::uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends the first `burst` bytes at once and the rest one at a time, `gap` apart, stopping
// early when the server has closed the connection; then reads like rawExchange.
RawExchange dripExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds gap,
                         std::size_t burst = 0);

// The responses found in raw bytes, in order (statuses, headers, bodies).
std::vector<HttpReply> parseResponses(std::string_view bytes);

}  // namespace platform::testing
