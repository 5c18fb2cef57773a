// ExtractServer: the local endpoint the browser extension posts pages to, on
// 127.0.0.1:11420 (IPv4 loopback only), POST "/extract".
//
// What each request gets is decided in extract_http.h; this file owns the sockets. Each
// accepted page is passed to the interface thread with base::post, where the main window
// is raised (the injected `raiseWindow`, so this code needs no toolkit) and the page handed
// to `onPage`, in the order the requests were accepted. The answer never waits for the
// interface.
//
// Robustness: at most `maxConnections` connections are served at once; further ones wait
// in the listen backlog, which is as long as the system allows, so a burst of clients is
// queued rather than reset. A slot is held only by a client that keeps sending: from the
// moment a connection is ready for a request (accepted, or its last answer sent) its head
// must arrive within `headGrace` plus `headTimePerByte` for every byte received so far,
// and never later than `headTimeout`; a head sent at once (as every real client sends it)
// is read whole, one that trickles in is cut off after about `headGrace`, so clients that
// dribble their heads cannot hold the slots that real ones wait for. The body must arrive
// within `bodyTimeout`. Heads and bodies are bounded (extract_http.h), so the memory used
// stays bounded whatever clients send.
//
// Threads: the server runs its own small set of I/O threads, not the shared worker pool,
// so that serving for the whole run never takes a pool worker away from the database or
// files. start() may be called from any thread, once; the destructor (any thread) stops
// serving and joins the I/O threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/extract_endpoint.h"
#include "base/extract_page.h"

namespace platform {

inline constexpr std::uint16_t kExtractPort = 11420;
// Moves the port for tests and for a second copy run by hand; the program's default is
// kExtractPort.
inline constexpr std::string_view kExtractPortVariable = "KORVI_EXTRACT_PORT";

// kExtractPort, or the port named by $KORVI_EXTRACT_PORT (1 to 65535); any other value of
// the variable is reported on standard error and the default used.
std::uint16_t extractPortFromEnvironment();

struct ExtractServerOptions {
  std::uint16_t port = kExtractPort;  // 0 lets the OS choose (tests)
  std::string token;                  // the expected "x-korvi-token"; never logged
  // Interface thread, in the order the pages were accepted. Posted work may run after the
  // server is gone: the program passes base::ExtractPages::emitter(), which is safe then.
  std::function<void(const base::ExtractPayload&)> onPage;
  std::function<void()> raiseWindow;  // interface thread, before onPage; failures are ignored
  std::chrono::milliseconds headGrace{500};
  std::chrono::microseconds headTimePerByte{1'000};
  std::chrono::milliseconds headTimeout{10'000};
  std::chrono::milliseconds bodyTimeout{30'000};
  std::size_t maxConnections = 256;
  unsigned ioThreads = 2;
};

class ExtractServer {
 public:
  explicit ExtractServer(ExtractServerOptions options);
  ~ExtractServer();
  ExtractServer(const ExtractServer&) = delete;
  ExtractServer& operator=(const ExtractServer&) = delete;

  // Binds with address reuse, listens with the system's largest backlog
  // (/proc/sys/net/core/somaxconn) and starts serving. On failure
  // prints "[korvi] failed to bind port {port}: {error}" and returns false; the server then
  // does nothing. A serving error later prints "[korvi] http server error: {error}".
  bool start();

  // The bound port after a successful start().
  std::uint16_t port() const { return port_; }
  // Why the last start() failed; empty before and after a successful one.
  const std::error_code& bindError() const { return bindError_; }

  // Requests read from now on must carry `token`; the previous one is refused at once.
  // Any thread.
  void setToken(std::string token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::error_code bindError_;
};

// The endpoint as the program runs it, and as the interface sees it (its status and token).
// Made by launchExtractEndpoint; keeping it keeps the server running, dropping it stops it.
// The interface's members (status, subscribe, token, newToken) are for the interface
// thread; the launch job reports to it through base::post.
class ExtractEndpoint final : public base::ExtractEndpointControl,
                              public std::enable_shared_from_this<ExtractEndpoint> {
 public:
  base::ExtractEndpointStatus status() const override;
  base::Subscription subscribe(std::function<void()> listener) override;
  std::string token() const override;
  base::Task<std::string> newToken() override;

 private:
  friend std::shared_ptr<ExtractEndpoint> launchExtractEndpoint(
      std::function<void(const base::ExtractPayload&)>, std::function<void()>);
  // Launch job (a pool worker).
  void started(std::string token, std::unique_ptr<ExtractServer> server,
               base::ExtractEndpointStatus status);
  // The token could not be had: nothing listens.
  void failed(std::string tokenError, base::ExtractEndpointStatus status);
  void report(base::ExtractEndpointStatus status);

  mutable std::mutex mutex_;  // guards the four below
  std::unique_ptr<ExtractServer> server_;
  std::string token_;
  std::string tokenError_;
  base::ExtractEndpointStatus status_;
  base::Signal<> changed_{"extract endpoint status"};
};

// Returns at once; a job on the worker pool reads the token (creating it on first start,
// extract_token.h) and starts an ExtractServer on extractPortFromEnvironment(). A token that
// cannot be had is reported as "[korvi] extract endpoint not started: {error}". Interface
// thread.
std::shared_ptr<ExtractEndpoint> launchExtractEndpoint(
    std::function<void(const base::ExtractPayload&)> onPage, std::function<void()> raiseWindow);

}  // namespace platform
