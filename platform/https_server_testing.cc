#include "platform/https_server_testing.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/temp_dir.h"
#include "update_helper/update_testing.h"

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

// A self-signed authority: "{name}.pem" and "{name}.key" in `dir`.
void makeAuthority(const std::filesystem::path& dir, const std::string& name) {
  update_helper::runTool({"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=Korvi test authority " + name,
                          "-addext",
                          "basicConstraints=critical,CA:TRUE",
                          "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign",
                          "-keyout",
                          (dir / (name + ".key")).string(),
                          "-out",
                          (dir / (name + ".pem")).string()});
}

// The server's certificate for 127.0.0.1, issued by the authority "ca".
void makeServerCertificate(const std::filesystem::path& dir) {
  update_helper::runTool({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                          (dir / "server.key").string(), "-out", (dir / "server.csr").string()});
  update_helper::runTool({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA",
                          (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
                          "-set_serial", "1", "-days", "2", "-copy_extensions", "copy", "-out",
                          (dir / "server.pem").string()});
}

}  // namespace

struct HttpsServer::Impl {
  base::TempDir dir{"korvi-https"};
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, HttpsRoute> routes;
  std::vector<HttpsRequest> recorded;

  HttpsRoute answerFor(HttpsRequest request) {
    std::lock_guard lock(mutex);
    auto found = routes.find(request.target);
    recorded.push_back(std::move(request));
    if (found == routes.end()) return HttpsRoute{404, {}, "no such route", false, {}, {}};
    return found->second;
  }

  template <typename Body>
  static void fill(http::response<Body>& response, const HttpsRoute& route) {
    response.version(11);
    response.result(static_cast<unsigned>(route.status));
    for (const auto& [name, value] : route.headers) response.set(name, value);
    response.keep_alive(false);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    beast::error_code error;
    auto ignore = asio::redirect_error(asio::use_awaitable, error);
    co_await stream.async_handshake(ssl::stream_base::server, ignore);
    if (error) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> message;
    co_await http::async_read(stream, buffer, message, ignore);
    if (error) co_return;
    HttpsRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    HttpsRoute route = answerFor(std::move(request));

    if (route.cutAfter) {
      std::string raw = "HTTP/1.1 " + std::to_string(route.status) +
                        " OK\r\nContent-Length: " + std::to_string(route.body.size()) +
                        "\r\nConnection: close\r\n\r\n" +
                        route.body.substr(0, std::min(*route.cutAfter, route.body.size()));
      co_await asio::async_write(stream, asio::buffer(raw), ignore);
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, error);
      co_return;
    }
    if (route.bodyFile) {
      http::response<http::file_body> response;
      fill(response, route);
      response.body().open(route.bodyFile->c_str(), beast::file_mode::scan, error);
      if (error) co_return;
      if (route.chunked) {
        response.chunked(true);
      } else {
        response.prepare_payload();
      }
      co_await http::async_write(stream, response, ignore);
    } else {
      http::response<http::string_body> response;
      fill(response, route);
      response.body() = route.body;
      if (route.chunked) {
        response.chunked(true);
      } else {
        response.prepare_payload();
      }
      co_await http::async_write(stream, response, ignore);
    }
    co_await stream.async_shutdown(ignore);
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

HttpsServer::HttpsServer(const HttpsServer* authority) : impl_(std::make_unique<Impl>()) {
  const std::filesystem::path& dir = impl_->dir.path();
  if (authority != nullptr) {
    for (const char* file : {"ca.pem", "ca.key", "other.pem"}) {
      std::filesystem::copy_file(authority->impl_->dir.path() / file, dir / file);
    }
  } else {
    makeAuthority(dir, "ca");
    makeAuthority(dir, "other");
  }
  makeServerCertificate(dir);
  impl_->tls.use_certificate_chain_file((dir / "server.pem").string());
  impl_->tls.use_private_key_file((dir / "server.key").string(), ssl::context::pem);

  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpsServer::~HttpsServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string HttpsServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::filesystem::path HttpsServer::caFile() const {
  return impl_->dir.path() / "ca.pem";
}

std::filesystem::path HttpsServer::otherCaFile() const {
  return impl_->dir.path() / "other.pem";
}

void HttpsServer::route(std::string target, HttpsRoute answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(target)] = std::move(answer);
}

std::vector<HttpsRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::optional<std::string> HttpsRequest::header(std::string_view name) const {
  std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (lowerCase(key) == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace platform
