#include "platform/http_server_testing.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "base/task.h"

namespace platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

struct ScriptedHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::deque<ScriptedReply> queue;
  ScriptedReply fallback{500, {}, R"({"error":{"message":"no scripted reply"}})", {}, {}};
  std::vector<RecordedRequest> recorded;

  ScriptedReply next(RecordedRequest request) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(request));
    if (queue.empty()) return fallback;
    ScriptedReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    beast::error_code error;
    co_await http::async_read(socket, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(lowerCase(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    ScriptedReply reply = next(std::move(request));

    if (reply.delay.count() > 0) {
      asio::steady_timer timer(socket.get_executor(), reply.delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    if (reply.raw) {
      co_await asio::async_write(socket, asio::buffer(*reply.raw),
                                 asio::redirect_error(asio::use_awaitable, error));
    } else {
      http::response<http::string_body> response;
      response.version(11);
      response.result(static_cast<unsigned>(reply.status));
      bool hasType = false;
      for (const auto& [name, value] : reply.headers) {
        response.set(name, value);
        hasType = hasType || lowerCase(name) == "content-type";
      }
      if (!hasType) response.set(http::field::content_type, "application/json");
      response.keep_alive(false);
      response.body() = std::move(reply.body);
      response.prepare_payload();
      co_await http::async_write(socket, response,
                                 asio::redirect_error(asio::use_awaitable, error));
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      beast::error_code error;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

ScriptedHttpServer::ScriptedHttpServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string ScriptedHttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void ScriptedHttpServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(reply));
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t ScriptedHttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

base::OrderedJson RecordedRequest::json() const {
  return base::OrderedJson::parse(body);
}

std::string refusedOrigin() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

base::Task<base::HttpResponse> TimeoutRecordingHttp::send(base::HttpRequest request) {
  timeouts.push_back(request.timeout);
  return inner_.send(std::move(request));
}

base::Task<base::HttpResponse> CappedTimeoutHttp::send(base::HttpRequest request) {
  request.timeout = request.timeout ? std::min(*request.timeout, cap_) : cap_;
  co_return co_await inner_.send(std::move(request));
}

}  // namespace platform
