#include "platform/extract_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <utility>

#include "base/app_info.h"
#include "base/log.h"
#include "base/runtime.h"
#include "platform/extract_http.h"
#include "platform/extract_token.h"

namespace platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Read buffer of one connection: a whole head fits, bodies pass through it in pieces.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr auto kWriteTimeout = 10s;
// After a final answer, what the client still sends is read and dropped for a moment, so
// that closing does not reset the connection before the client has read the answer.
constexpr auto kLingerTimeout = 1s;
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

struct Shared {
  ExtractServerOptions options;
  std::uint16_t port = 0;  // as bound: the Host of every request must name it
  std::atomic<std::size_t> connections{0};

  // The expected token: options.token until replaced.
  std::string token() const {
    std::lock_guard lock(tokenMutex);
    return options.token;
  }
  void setToken(std::string token) {
    std::lock_guard lock(tokenMutex);
    options.token = std::move(token);
  }
  mutable std::mutex tokenMutex;
};

bool isHttpError(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category();
}

// True when the client is gone or too slow: nothing to answer, the connection just ends.
bool clientLeft(const beast::error_code& error) {
  return !isHttpError(error) || error == http::error::end_of_stream ||
         error == http::error::partial_message;
}

bool expectsContinue(const ExtractRequestHead& head) {
  auto found = head.find(http::field::expect);
  return found != head.end() && beast::iequals(found->value(), "100-continue");
}

// Failures of accept() that pass: the system is short of descriptors or memory for a
// moment, or the client gave up before we took its connection.
bool isTransientAcceptError(const beast::error_code& error) {
  return error == net::error::connection_aborted || error == net::error::no_descriptors ||
         error == net::error::no_buffer_space || error == net::error::no_memory ||
         error == net::error::connection_reset || error == net::error::interrupted ||
         error == net::error::try_again || error.value() == ENFILE;
}

void deliver(const Shared& shared, base::ExtractPayload&& page) {
  base::post(
      [onPage = shared.options.onPage, raise = shared.options.raiseWindow, page = std::move(page)] {
        if (raise) {
          try {
            raise();
          } catch (...) {
            // Showing the window is a courtesy; the page is delivered regardless.
          }
        }
        if (onPage) onPage(page);
      });
}

// The longest listen backlog the system grants; a longer one would be cut to it anyway.
int listenBacklog() {
  std::ifstream limit("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (limit >> value && value > 0) return value;
  return SOMAXCONN;
}

// Reads the next request's head into `parser`, under the head deadline described in
// extract_server.h, counted from the call. Bytes of a pipelined request already in
// `buffer` count as arrived.
net::awaitable<beast::error_code> readHead(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           ExtractRequestParser& parser,
                                           const ExtractServerOptions& options) {
  const auto ready = std::chrono::steady_clock::now();
  std::size_t arrived = buffer.size();
  for (;;) {
    while (buffer.size() > 0 && !parser.is_header_done()) {
      beast::error_code error;
      buffer.consume(parser.put(buffer.data(), error));
      if (error == http::error::need_more) break;
      if (error) co_return error;
    }
    if (parser.is_header_done()) co_return beast::error_code{};
    if (buffer.size() == buffer.max_size()) co_return http::error::buffer_overflow;
    auto allowed = options.headGrace + arrived * options.headTimePerByte;
    stream.expires_at(ready +
                      std::min<std::chrono::steady_clock::duration>(allowed, options.headTimeout));
    auto [error, got] =
        co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kTuple);
    buffer.commit(got);
    arrived += got;
    if (error == net::error::eof) co_return http::error::end_of_stream;
    if (error) co_return error;
  }
}

// The Keep-Alive field's idle time, in whole seconds as the field counts them, rounded down
// so that it never promises more than the head deadline grants.
std::string keepAliveHint(std::chrono::milliseconds idle) {
  return "timeout=" + std::to_string(std::chrono::floor<std::chrono::seconds>(idle).count());
}

net::awaitable<void> closeGracefully(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTimeout);
  std::array<char, 8192> sink{};
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    auto [error, read] = co_await stream.async_read_some(net::buffer(sink), kTuple);
    if (error) break;
    drained += read;
  }
  stream.socket().close(ignored);
}

net::awaitable<void> serveConnection(beast::tcp_stream stream, std::shared_ptr<Shared> shared) {
  const auto& options = shared->options;
  beast::flat_buffer buffer(kReadBufferLimit);
  for (;;) {
    ExtractRequestParser parser;
    configureExtractParser(parser);
    auto headError = co_await readHead(stream, buffer, parser, options);
    if (!headError && hasUnframedBody(parser)) headError = http::error::bad_transfer_encoding;
    if (headError) {
      if (clientLeft(headError)) break;
      bool tooLong =
          headError == http::error::header_limit || headError == http::error::buffer_overflow;
      auto refusal = answerMalformedHead(11, tooLong);
      refusal.keep_alive(false);
      stream.expires_after(kWriteTimeout);
      auto [refusalError, refusalBytes] = co_await http::async_write(stream, refusal, kTuple);
      if (refusalError) break;
      co_await closeGracefully(stream);
      co_return;
    }

    const unsigned version = parser.get().version();
    bool keepAlive = parser.keep_alive();
    std::optional<std::uint64_t> announced;
    if (auto length = parser.content_length()) announced = *length;
    // Read per request, so a replaced token is refused from the next request on.
    const std::string token = shared->token();
    const ExtractAccess access{shared->port, token};
    auto response = answerHead(parser.get().base(), announced, access);
    if (response) {
      // The body of a request we answer from its head is not read; the connection cannot
      // be reused after it. A refused caller is not served further either.
      if (!parser.is_done() || !response->keep_alive()) keepAlive = false;
    } else {
      if (!parser.is_done()) {
        if (expectsContinue(parser.get().base())) {
          http::response<http::empty_body> proceed{http::status::continue_, version};
          stream.expires_after(kWriteTimeout);
          auto [continueError, continueBytes] = co_await http::async_write(stream, proceed, kTuple);
          if (continueError) break;
        }
        limitExtractBody(parser);
        stream.expires_after(options.bodyTimeout);
        auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (bodyError == http::error::body_limit) {
          response = answerBodyTooLarge(parser.get().base());
          keepAlive = false;
        } else if (bodyError) {
          // A body cut short by the end of the client's sending is answered: the client
          // may still be reading.
          if (clientLeft(bodyError) && bodyError != http::error::partial_message) break;
          response = answerUnreadableBody(parser.get().base(), bodyError.message());
          keepAlive = false;
        }
      }
      if (!response) {
        auto request = parser.release();
        response = answerExtract(
            request.base(), std::move(request.body()), access,
            [&shared](base::ExtractPayload&& page) { deliver(*shared, std::move(page)); });
      }
    }

    response->keep_alive(keepAlive);
    // Clients that read the hint (node's fetch among them) then never send on a connection
    // about to be closed for idling: without it they reused one after the grace period had
    // run out, and the request was lost with the connection.
    if (keepAlive) response->set(http::field::keep_alive, keepAliveHint(options.headGrace));
    stream.expires_after(kWriteTimeout);
    auto [writeError, written] = co_await http::async_write(stream, *response, kTuple);
    if (writeError) break;
    if (!keepAlive) {
      co_await closeGracefully(stream);
      co_return;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

net::awaitable<void> acceptConnections(tcp::acceptor acceptor, net::io_context& io,
                                       std::shared_ptr<Shared> shared) {
  net::steady_timer pause(co_await net::this_coro::executor);
  for (;;) {
    // At the connection limit, new clients wait in the backlog until one leaves.
    while (shared->connections.load() >= shared->options.maxConnections) {
      pause.expires_after(20ms);
      co_await pause.async_wait(kTuple);
    }
    auto [error, socket] = co_await acceptor.async_accept(net::make_strand(io), kTuple);
    if (error == net::error::operation_aborted) co_return;
    if (error) {
      if (!isTransientAcceptError(error)) throw beast::system_error(error);
      pause.expires_after(100ms);
      co_await pause.async_wait(kTuple);
      continue;
    }
    ++shared->connections;
    auto executor = socket.get_executor();
    net::co_spawn(executor, serveConnection(beast::tcp_stream(std::move(socket)), shared),
                  [shared](const std::exception_ptr&) { --shared->connections; });
  }
}

}  // namespace

struct ExtractServer::Impl {
  explicit Impl(ExtractServerOptions options) : shared(std::make_shared<Shared>()) {
    shared->options = std::move(options);
  }

  net::io_context io;
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
};

ExtractServer::ExtractServer(ExtractServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ExtractServer::~ExtractServer() {
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
}

bool ExtractServer::start() {
  const auto& options = impl_->shared->options;
  tcp::acceptor acceptor(impl_->io);
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), options.port);
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(listenBacklog(), error);
  if (!error) port_ = acceptor.local_endpoint(error).port();
  bindError_ = error;
  if (error) {
    base::hostLog("failed to bind port " + std::to_string(options.port) + ": " + error.message());
    return false;
  }
  impl_->shared->port = port_;

  net::co_spawn(net::make_strand(impl_->io),
                acceptConnections(std::move(acceptor), impl_->io, impl_->shared),
                [](const std::exception_ptr& failure) {
                  if (failure) base::hostLog("http server error: " + base::describe(failure));
                });
  for (unsigned i = 0; i < std::max(1U, options.ioThreads); ++i) {
    impl_->threads.emplace_back([this] {
      try {
        impl_->io.run();
      } catch (...) {
        base::hostLog("http server error: " + base::describe(std::current_exception()));
      }
    });
  }
  return true;
}

std::uint16_t extractPortFromEnvironment() {
  const char* value = std::getenv(std::string(kExtractPortVariable).c_str());
  if (value == nullptr || *value == '\0') return kExtractPort;
  std::string_view text(value);
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) {
    base::hostLog("ignoring " + std::string(kExtractPortVariable) + "=" + std::string(text) +
                  ": not a port number; using " + std::to_string(kExtractPort));
    return kExtractPort;
  }
  return static_cast<std::uint16_t>(port);
}

void ExtractServer::setToken(std::string token) {
  impl_->shared->setToken(std::move(token));
}

base::ExtractEndpointStatus ExtractEndpoint::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

base::Subscription ExtractEndpoint::subscribe(std::function<void()> listener) {
  return changed_.subscribe(std::move(listener));
}

std::string ExtractEndpoint::token() const {
  std::lock_guard lock(mutex_);
  if (token_.empty()) {
    throw std::runtime_error(tokenError_.empty() ? "the extract token has not been read yet"
                                                 : tokenError_);
  }
  return token_;
}

base::Task<std::string> ExtractEndpoint::newToken() {
  auto token = co_await base::onWorker([] { return replaceExtractToken(base::ensureConfigDir()); });
  base::maskInLog(token);
  {
    std::lock_guard lock(mutex_);
    token_ = token;
    tokenError_.clear();
    if (server_) server_->setToken(token);
  }
  co_return token;
}

void ExtractEndpoint::started(std::string token, std::unique_ptr<ExtractServer> server,
                              base::ExtractEndpointStatus status) {
  {
    std::lock_guard lock(mutex_);
    // A token replaced while the server was starting is the one it must expect.
    if (!token_.empty() && token_ != token && server) server->setToken(token_);
    if (token_.empty()) token_ = std::move(token);
    server_ = std::move(server);
  }
  report(std::move(status));
}

void ExtractEndpoint::failed(std::string tokenError, base::ExtractEndpointStatus status) {
  {
    std::lock_guard lock(mutex_);
    if (token_.empty()) tokenError_ = std::move(tokenError);
  }
  report(std::move(status));
}

void ExtractEndpoint::report(base::ExtractEndpointStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }
  base::post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->changed_.emit();
  });
}

std::shared_ptr<ExtractEndpoint> launchExtractEndpoint(
    std::function<void(const base::ExtractPayload&)> onPage, std::function<void()> raiseWindow) {
  using State = base::ExtractEndpointStatus::State;
  auto endpoint = std::make_shared<ExtractEndpoint>();
  base::workerPool().submit(
      [endpoint, onPage = std::move(onPage), raise = std::move(raiseWindow)]() mutable {
        ExtractServerOptions options;
        options.port = extractPortFromEnvironment();
        try {
          options.token = loadOrCreateExtractToken(base::ensureConfigDir());
          base::maskInLog(options.token);
        } catch (...) {
          const std::string error = base::describe(std::current_exception());
          base::hostLog("extract endpoint not started: " + error);
          endpoint->failed(error, {State::kFailed, options.port, error});
          return;
        }
        options.onPage = std::move(onPage);
        options.raiseWindow = std::move(raise);
        std::string token = options.token;
        const std::uint16_t port = options.port;
        auto server = std::make_unique<ExtractServer>(std::move(options));
        if (server->start()) {
          const auto bound = server->port();
          endpoint->started(std::move(token), std::move(server), {State::kListening, bound, {}});
          return;
        }
        // Not listening, but the token is still the one the extension needs, and it may be
        // renewed here for the copy that holds the port to read at its next start.
        const std::error_code error = server->bindError();
        const State state = error == std::errc::address_in_use ? State::kPortTaken : State::kFailed;
        endpoint->started(std::move(token), nullptr, {state, port, error.message()});
      });
  return endpoint;
}

}  // namespace platform
