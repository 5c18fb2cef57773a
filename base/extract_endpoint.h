// The extract endpoint as the interface sees it: whether it listens, and where, or why not;
// and the token the browser extension must send, which the user copies into the extension
// and may replace. The program's endpoint (platform/extract_server.h) implements it.
//
// Interface thread only; subscribers are called there whenever the status changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/signal.h"
#include "base/task.h"

namespace base {

struct ExtractEndpointStatus {
  enum class State {
    kStarting,   // the token is being read and the port bound
    kListening,  // on 127.0.0.1:port
    kPortTaken,  // another program holds the port: pages go there, not here
    kFailed,     // not listening, for the reason in `error`
  };
  State state = State::kStarting;
  std::uint16_t port = 0;
  std::string error;  // kPortTaken, kFailed: the system's or the token file's reason

  bool operator==(const ExtractEndpointStatus&) const = default;
};

class ExtractEndpointControl {
 public:
  virtual ~ExtractEndpointControl() = default;

  virtual ExtractEndpointStatus status() const = 0;
  virtual Subscription subscribe(std::function<void()> listener) = 0;

  // The token the endpoint expects now. Throws std::runtime_error when there is none (the
  // token file could not be read); the text never holds a token.
  virtual std::string token() const = 0;

  // Draws a fresh token, stores it in place of the old one and makes the endpoint expect it
  // from the next request on, so the old one is refused at once. Answers the new token;
  // throws std::runtime_error when it cannot be stored (the old one then stays in force).
  virtual Task<std::string> newToken() = 0;
};

}  // namespace base
