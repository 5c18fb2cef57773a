/*
 * Implements a small HTTP or HTTPS server for tests, plus two Http wrappers that record or cap
 * time-outs. The server runs Asio coroutines on one thread of its own: each accepted connection
 * carries one request, which is recorded, matched to a routed or queued answer, and answered
 * before the connection closes. Test threads add answers and read the record under the mutex
 * shared with that thread. Certificates must be in place before the thread starts.
 */
#include "platform/http_server_testing.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/task.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// What the server writes for one request, queued or routed.
struct Answer {
  int status = 200;
  base::HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::optional<std::string> raw;  // written instead of an HTTP answer
  bool chunked = false;
  std::optional<std::filesystem::path> bodyFile;
};

// Adds a JSON content type unless the reply names one in any letter case. Routed answers get no
// such default.
Answer fromQueue(ScriptedReply reply) {
  bool hasType = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& field) {
    return lowerCase(field.first) == "content-type";
  });
  if (!hasType) reply.headers.emplace_back("Content-Type", "application/json");
  return Answer{.status = reply.status,
                .headers = std::move(reply.headers),
                .body = std::move(reply.body),
                .delay = reply.delay,
                .raw = std::move(reply.raw)};
}

Answer fromRoute(RoutedReply route) {
  // The body is copied, not moved, because the cut below still needs its text and length.
  Answer answer{.status = route.status,
                .headers = std::move(route.headers),
                .body = route.body,
                .chunked = route.chunked,
                .bodyFile = std::move(route.bodyFile)};
  // With a body of 10 bytes and cutAfter 4, the head announces 10 and 4 follow. A cut beyond the
  // end sends the whole body. The route's own headers are not part of this raw text.
  if (route.cutAfter) {
    // Announces the whole body, then stops short of it.
    answer.raw = "HTTP/1.1 " + std::to_string(route.status) +
                 " OK\r\nContent-Length: " + std::to_string(route.body.size()) +
                 "\r\nConnection: close\r\n\r\n" +
                 route.body.substr(0, std::min(*route.cutAfter, route.body.size()));
  }
  return answer;
}

// Fills in the response and sends it, leaving any failure in `error`. The arguments are references
// held across a suspension, so the caller must keep them alive until the await ends.
template <typename Stream, typename Body>
asio::awaitable<void> writeResponse(Stream& stream, http::response<Body>& response,
                                    const Answer& answer, beast::error_code& error) {
  response.version(11);
  response.result(static_cast<unsigned>(answer.status));
  // set replaces a field of the same name, so of repeated headers the last one is sent.
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(false);
  // A chunked answer carries no Content-Length; otherwise prepare_payload derives it from the
  // body, text or file.
  if (answer.chunked) {
    response.chunked(true);
  } else {
    response.prepare_payload();
  }
  co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
}

}  // namespace

struct ScriptedHttpServer::Impl {
  // Declared first because the acceptor is built on it and must be destroyed before it.
  asio::io_context io;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Guards queue, routes and recorded, which test threads and the server thread share. Mutable so
  // that the const readers can lock it.
  mutable std::mutex mutex;
  std::deque<Answer> queue;
  std::map<std::string, Answer> routes;
  std::vector<RecordedRequest> recorded;

  // Records the request and picks its answer: a route for the exact target, query included, comes
  // first and is copied, so it serves repeatedly; a queued answer is used up. With neither, the
  // answer is 404 if there are routes and 500 if there are none.
  Answer next(RecordedRequest request) {
    std::lock_guard lock(mutex);
    // Looked up before the request is moved into the record, which would leave its target
    // unspecified.
    auto routed = routes.find(request.target);
    recorded.push_back(std::move(request));
    if (routed != routes.end()) return routed->second;
    if (queue.empty()) {
      if (!routes.empty()) return Answer{.status = 404, .body = "no such route"};
      return fromQueue(
          ScriptedReply{500, {}, R"({"error":{"message":"no scripted reply"}})", {}, {}});
    }
    Answer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }

  // Reads one request, records it and writes its answer. Returns whether the connection may
  // end with an orderly close; after a raw answer or a failure it is dropped instead.
  template <typename Stream>
  asio::awaitable<bool> exchange(Stream& stream) {
    beast::error_code error;
    auto ignore = asio::redirect_error(asio::use_awaitable, error);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast's default limit for a request body is 1 MiB, too little for the 3 MiB upload in the
    // client's tests; this allows 1 GiB.
    parser.body_limit(std::uint64_t{1} << 30);
    co_await http::async_read(stream, buffer, parser, ignore);
    if (error) co_return false;
    auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    // The request is recorded before the delay and the write, so a client that has its answer, or
    // gave up waiting, can already find it in the record.
    Answer answer = next(std::move(request));

    // Suspends this coroutine and not the thread, so other connections are served meanwhile. Raw
    // answers are delayed too.
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), answer.delay);
      co_await timer.async_wait(ignore);
    }
    if (answer.raw) {
      co_await asio::async_write(stream, asio::buffer(*answer.raw), ignore);
      co_return false;
    }
    if (answer.bodyFile) {
      http::response<http::file_body> response;
      response.body().open(answer.bodyFile->c_str(), beast::file_mode::scan, error);
      if (error) co_return false;
      co_await writeResponse(stream, response, answer, error);
    } else {
      http::response<http::string_body> response;
      response.body() = std::move(answer.body);
      co_await writeResponse(stream, response, answer, error);
    }
    // False after a failed write as well, so that a broken exchange does not end like a complete
    // one.
    co_return !error;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::error_code error;
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await exchange(stream);
      stream.socket().shutdown(tcp::socket::shutdown_both, error);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    auto ignore = asio::redirect_error(asio::use_awaitable, error);
    co_await stream.async_handshake(ssl::stream_base::server, ignore);
    if (error) co_return;
    // An orderly end sends TLS's closing message. After a raw or failed answer just the TCP
    // connection is shut down, so the client can tell that the stream was cut.
    if (co_await exchange(stream)) {
      co_await stream.async_shutdown(ignore);
    } else {
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, error);
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      beast::error_code error;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      // Detached, so the loop goes straight back to accepting while earlier connections are still
      // being answered.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  void start() {
    // Port 0 lets the system choose a free port, so servers can run side by side; origin() reads
    // the chosen one back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Spawned before the thread starts: run() returns at once when the context has no work. Since
    // the socket already listens, clients may connect as soon as the constructor returns.
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
};

ScriptedHttpServer::ScriptedHttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->start();
}

ScriptedHttpServer::ScriptedHttpServer(const ServerCertificate& certificate)
    : impl_(std::make_unique<Impl>()) {
  // Set before start(), because the server thread reads `tls` without the mutex to choose between
  // HTTP and HTTPS.
  impl_->tls.emplace(ssl::context::tls_server);
  impl_->tls->use_certificate_chain_file(certificate.chain.string());
  impl_->tls->use_private_key_file(certificate.privateKey.string(), ssl::context::pem);
  impl_->start();
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The accept loop has no end of its own, so without the stop the join would wait forever.
  // Pending delays and open exchanges are abandoned.
  impl_->io.stop();
  impl_->thread.join();
}

std::string ScriptedHttpServer::origin() const {
  return std::string(impl_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void ScriptedHttpServer::enqueue(ScriptedReply reply) {
  Answer answer = fromQueue(std::move(reply));
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(answer));
}

void ScriptedHttpServer::route(std::string target, RoutedReply answer) {
  Answer routed = fromRoute(std::move(answer));
  std::lock_guard lock(impl_->mutex);
  // A second call for the same target replaces the earlier answer.
  impl_->routes.insert_or_assign(std::move(target), std::move(routed));
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, bodies included, since the server thread may append while the caller reads.
  // requestCount() avoids that cost.
  return impl_->recorded;
}

std::size_t ScriptedHttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

// Names compare without regard to case; of repeated headers the first is answered.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (lowerCase(key) == wanted) return value;
  }
  return std::nullopt;
}

base::OrderedJson RecordedRequest::json() const {
  return base::OrderedJson::parse(body);
}

// Binds a port chosen by the system to learn a free number, then closes it, so that nothing
// listens there and a connection is refused.
std::string refusedOrigin() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

base::Task<base::HttpResponse> TimeoutRecordingHttp::send(base::HttpRequest request) {
  // Noted before the request is moved on, including an empty value for a request without a
  // time-out.
  timeouts.push_back(request.timeout);
  return inner_.send(std::move(request));
}

base::Task<base::HttpResponse> CappedTimeoutHttp::send(base::HttpRequest request) {
  // Lowers a time-out but never raises it: with a cap of 200 ms, 5000 becomes 200, 50 stays 50,
  // and a request without one gets 200.
  request.timeout = request.timeout ? std::min(*request.timeout, cap_) : cap_;
  co_return co_await inner_.send(std::move(request));
}

}  // namespace platform
