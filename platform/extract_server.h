// ExtractServer: the local endpoint the browser extension posts pages to, on
// 127.0.0.1:11420 (IPv4 loopback only), POST "/extract".
//
// What each request gets is decided in extract_http.h; this file owns the sockets. Each
// accepted page is passed to the interface thread with base::post, where the main window
// is raised (the injected `raiseWindow`, so this code needs no toolkit) and the page handed
// to `onPage`, in the order the requests were accepted. The answer never waits for the
// interface.
//
// Robustness: the head of each request must arrive within `headTimeout` (also the idle
// limit of a kept-alive connection) and the body within `bodyTimeout`, or the connection
// is closed; heads and bodies are bounded (extract_http.h); at most `maxConnections`
// connections are served at once, further ones wait in the listen backlog. So the memory
// used stays bounded whatever clients send.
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
#include <thread>
#include <vector>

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

  // Binds with address reuse, listens with a backlog of 128 and starts serving. On failure
  // prints "[korvi] failed to bind port {port}: {error}" and returns false; the server then
  // does nothing. A serving error later prints "[korvi] http server error: {error}".
  bool start();

  // The bound port after a successful start().
  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// The endpoint as the program starts it from its set-up hook: returns at once, and a job on
// the worker pool reads the token (creating it on first start, extract_token.h) and starts
// an ExtractServer on extractPortFromEnvironment(). A token that cannot be had is reported
// as "[korvi] extract endpoint not started: {error}". The returned handle keeps the server
// running; dropping it stops it.
class ExtractEndpoint;
std::shared_ptr<ExtractEndpoint> launchExtractEndpoint(
    std::function<void(const base::ExtractPayload&)> onPage, std::function<void()> raiseWindow);

}  // namespace platform
