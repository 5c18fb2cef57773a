/*
 * Gives tests two ways to talk to a server on 127.0.0.1. The HTTP client drives one reused curl
 * handle, whose callbacks fill a reply while the transfer runs. The raw connection sends exactly
 * the bytes it is given and reads until the server closes or time runs out; the two exchange
 * functions are built on it. Raw answers can then be parsed into the same reply type the HTTP
 * client returns, so both kinds are checked alike.
 */
#include "platform/extract_client_testing.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace platform::testing {
namespace {

namespace http = boost::beast::http;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// Called by curl once per piece of the body, so it appends. Returning less than the full size
// would make curl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* out) {
  auto* reply = static_cast<HttpReply*>(out);
  std::string_view line(data, size * count);
  // A new status line starts a new answer (after "100 Continue").
  if (line.rfind("HTTP/", 0) == 0) reply->headers.clear();
  // The status line and the blank line that ends the headers normally hold no colon and are
  // skipped. Splitting at the first colon keeps later ones in the value: "Host: a:80" gives "host"
  // and "a:80". Trimming also removes the line ending.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    reply->headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // An exact match is enough because names are lowered when stored; a name passed with capitals
    // finds nothing.
    if (key == name) return value;
  }
  return std::nullopt;
}

struct HttpClient::Handle {
  Handle() {
    // The static runs curl's global setup once per process, even with several threads building
    // clients. A failure is remembered, so later clients throw as well.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready || (curl = curl_easy_init()) == nullptr) throw std::runtime_error("curl unusable");
  }
  ~Handle() { curl_easy_cleanup(curl); }
  CURL* curl = nullptr;
};

HttpClient::HttpClient(std::uint16_t port) : handle_(std::make_unique<Handle>()), port_(port) {}
HttpClient::~HttpClient() = default;

HttpReply HttpClient::call(const HttpCall& request) {
  CURL* curl = handle_->curl;
  HttpReply reply;
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + request.path;
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment, which could not reach this machine's loopback port.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (request.method == "POST") {
    // Options stay on the handle between calls. Without this, a method name left by an earlier
    // non-POST call would be sent in place of POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying, so the request must stay alive until the transfer
    // ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    // Drops the POST state of an earlier call; the next option then replaces just the method word.
    // A body in the request is not sent on this branch.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  auto result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle outlives this call, so it must let go of the list before the list is freed. The
  // error is thrown after that, so a failed call frees it too.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
  return reply;
}

HttpReply HttpClient::post(std::string body, std::optional<std::string> token) {
  HttpCall request;
  request.headers.push_back("Content-Type: application/json");
  if (token) request.headers.push_back("x-korvi-token: " + *token);
  request.body = std::move(body);
  return call(request);
}

RawConnection::RawConnection(std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

// The kernel may take part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// write to a closed connection into an error result instead of a SIGPIPE that would end the test
// process.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void RawConnection::finishSending() {
  ::shutdown(fd_, SHUT_WR);
}

// Looks without waiting or consuming: no event means still open, and a waiting byte is peeked at
// and left for the later read. Unread data therefore counts as open, even when a close follows
// behind it.
bool RawConnection::peerClosed() {
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  char probe = 0;
  return ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

RawExchange RawConnection::readAll(std::chrono::milliseconds limit) {
  RawExchange result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[8192];
  for (;;) {
    // The time left is worked out again on each round, so a server that trickles bytes cannot
    // stretch the total beyond the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return result;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return result;
    auto got = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed, and what arrived before is kept.
    if (got <= 0) {
      result.closed = true;
      return result;
    }
    result.received.append(chunk, static_cast<std::size_t>(got));
  }
}

RawExchange rawExchange(std::uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds limit) {
  RawConnection socket(port);
  socket.send(bytes);
  return socket.readAll(limit);
}

RawExchange dripExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds gap,
                         std::size_t burst) {
  RawConnection socket(port);
  // Without this limit a burst longer than the text would make the second substr throw. With 10
  // bytes, a burst of 4 and a gap of 50 ms, 4 bytes go at once and 6 follow over about 300 ms.
  burst = std::min(burst, bytes.size());
  socket.send(bytes.substr(0, burst));
  for (char byte : bytes.substr(burst)) {
    // The close is looked for before each byte because a first send after the peer has closed can
    // still succeed.
    if (socket.peerClosed() || !socket.send(std::string_view(&byte, 1))) break;
    std::this_thread::sleep_for(gap);
  }
  return socket.readAll(std::chrono::seconds(10));
}

std::vector<HttpReply> parseResponses(std::string_view bytes) {
  std::vector<HttpReply> replies;
  while (!bytes.empty()) {
    http::response_parser<http::string_body> parser;
    // Lets one put call go on from the headers into the body instead of stopping between them.
    parser.eager(true);
    boost::beast::error_code error;
    auto used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    // A malformed or incomplete answer ends the loop, and the replies before it are kept. An
    // answer whose end is marked by the connection closing also counts as incomplete, since the
    // parser is never told of the end.
    if (error || !parser.is_done()) break;
    bytes.remove_prefix(used);
    HttpReply reply;
    reply.status = static_cast<long>(parser.get().result_int());
    for (const auto& field : parser.get()) {
      reply.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    }
    reply.body = parser.get().body();
    replies.push_back(std::move(reply));
  }
  return replies;
}

std::uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero here, which asks the system to choose one; getsockname then writes the
  // chosen port into the same address.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

}  // namespace platform::testing
