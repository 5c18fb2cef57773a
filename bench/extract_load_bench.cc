// Load run of the extract endpoint, on loopback only.
//
// The server runs in a child process (forked before any thread exists) with the program's
// own limits and a page callback that counts pages, so the peak memory and the CPU time printed
// are the server's own. The parent then runs, in order:
// - a fixed mix of valid and invalid requests over keep-alive connections: first over one
//   connection (the baseline), then over 200 concurrent ones; requests per second, latency
//   percentiles and their ratios against the baseline;
// - refusal cost: the server's CPU time for 2 MiB bodies, the costliest of those it refuses
//   (line feeds, an unclosed string, unclosed lists, ...) against the costliest of the pages
//   it accepts (one long text, deep lists in an ignored field, white space): an attacker
//   gains nothing by sending what is refused (aim: ratio at most 1);
// - slow clients: 500 connections that send their heads a byte at a time and connect again
//   whenever the server closes them, while valid pages are posted one after another on
//   fresh connections (aim: each answered within 1 s; ratio against the baseline's p50);
// - 1,000 concurrent 2 MiB posts, all connecting at once (aim: no reset, every one
//   answered 200).
// It fails (exit status 1) unless every answer had the expected status, every accepted page
// produced exactly one event, and every aim was met.
//
//   extract_load_bench [requests]     (default 40000 for the concurrent run)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "platform/extract_server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "abcdefghijklmnop_qrstuvwxyz012345";
constexpr int kConnections = 200;

long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

void writeLine(int fd, const std::string& line) {
  auto text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(3);
}

std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// The child: serves until the parent says the load is over, then reports what it saw.
[[noreturn]] void runServer(int toParent, int fromParent) {
  struct Seen {
    long events = 0;
    std::set<std::string> markers;
  };
  auto seen = std::make_shared<Seen>();
  platform::ExtractServerOptions options;
  options.onPage = [seen](const base::ExtractPayload& page) {
    ++seen->events;
    seen->markers.insert(page.html.substr(0, page.html.find('|')));
  };
  options.port = 0;
  options.token = kToken;
  options.raiseWindow = [] {};
  platform::ExtractServer server(std::move(options));
  if (!server.start()) std::exit(2);
  writeLine(toParent, std::to_string(server.port()) + " " + std::to_string(statusKb("VmRSS:")));

  // Commands from the parent: "cpu" answers the CPU time used so far (ms); "done" ends the
  // run once every page already posted has been counted.
  bool finished = false;
  std::thread control([&] {
    for (;;) {
      auto command = readLine(fromParent);
      if (command == "cpu") {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        writeLine(toParent, std::to_string(ms(usage.ru_utime) + ms(usage.ru_stime)));
        continue;
      }
      // Queued behind every page already posted, so all of them have been counted first.
      base::post([&] { finished = true; });
      return;
    }
  });
  while (!finished) base::iterateInterfaceLoop(true);
  control.join();
  writeLine(toParent, std::to_string(seen->events) + " " + std::to_string(seen->markers.size()) +
                          " " + std::to_string(statusKb("VmHWM:")));
  std::_Exit(0);
}

struct Planned {
  std::string bytes;
  unsigned expected;
};

std::string request(std::uint16_t port, const std::string& path, const std::string& type,
                    const std::string& token, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: " + type + "\r\nx-korvi-token: " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A valid page whose JSON text is exactly `size` bytes.
std::string pageOfSize(const std::string& marker, std::size_t size) {
  std::string head = R"({"html":")" + marker + "|";
  return head + std::string(size - head.size() - 2, 'p') + R"("})";
}

// Request `i` of a run: 70% valid pages (every 100th of them 256 KiB), the rest wrong
// token, broken JSON, wrong content type and unknown path.
Planned plan(std::uint16_t port, const std::string& run, long i) {
  auto kind = i % 20;
  std::string marker = run + "-" + std::to_string(i);
  std::string path = "/extract";
  std::string type = "application/json";
  std::string token = kToken;
  std::string body;
  unsigned expected = 200;
  if (kind < 14) {
    std::size_t size = (i % 100 == 0) ? 256 * 1024 : 2 * 1024;
    body = R"({"html":")" + marker + "|" + std::string(size, 'x') +
           R"(","source_url":"https://a.example/","source_title":"Load"})";
  } else if (kind < 16) {
    token = "abcdefghijklmnop_qrstuvwxyz01234X";
    body = R"({"html":"no"})";
    expected = 401;
  } else if (kind < 18) {
    body = R"({"html":"broken)";
    expected = 400;
  } else if (kind == 18) {
    type = "text/plain";
    body = R"({"html":"plain"})";
    expected = 415;
  } else {
    path = "/nothing";
    expected = 404;
  }
  return {request(port, path, type, token, body), expected};
}

struct RunResult {
  double seconds = 0;
  std::vector<double> latenciesMs;
  long accepted = 0;
  long wrongStatus = 0;
  long failures = 0;
};

RunResult load(std::uint16_t port, const std::string& run, long requests, int connections) {
  std::atomic<long> next{0};
  std::mutex mutex;
  RunResult result;
  auto started = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&] {
      net::io_context io;
      std::optional<tcp::socket> socket;
      beast::flat_buffer buffer;
      std::vector<double> latencies;
      long accepted = 0, wrong = 0, failures = 0;
      for (long i = next++; i < requests; i = next++) {
        auto request = plan(port, run, i);
        auto sent = Clock::now();
        try {
          if (!socket) {
            socket.emplace(io);
            socket->connect({net::ip::address_v4::loopback(), port});
            buffer.clear();
          }
          net::write(*socket, net::buffer(request.bytes));
          http::response<http::string_body> response;
          http::read(*socket, buffer, response);
          latencies.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (response.result_int() != request.expected) ++wrong;
          if (response.result_int() == 200) ++accepted;
          if (!response.keep_alive()) socket.reset();
        } catch (const std::exception&) {
          ++failures;
          socket.reset();
        }
      }
      std::lock_guard lock(mutex);
      result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
      result.accepted += accepted;
      result.wrongStatus += wrong;
      result.failures += failures;
    });
  }
  for (auto& client : clients) client.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  return result;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void report(const char* name, long requests, const RunResult& r) {
  std::printf(
      "%-22s %7ld requests  %9.0f req/s  p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  "
      "max %8.3f ms  wrong status %ld  failed %ld\n",
      name, requests, static_cast<double>(requests) / r.seconds, percentile(r.latenciesMs, 50),
      percentile(r.latenciesMs, 90), percentile(r.latenciesMs, 99),
      r.latenciesMs.empty() ? 0 : r.latenciesMs.back(), r.wrongStatus, r.failures);
}

}  // namespace

// The server's CPU time so far, asked over the control pipe.
struct Control {
  int toChild;
  int fromChild;
  double cpuMs() const {
    writeLine(toChild, "cpu");
    return std::atof(readLine(fromChild).c_str());
  }
};

// Sends each request over one kept-alive connection and returns the server's CPU time for
// all of them; counts answers whose status is not the expected one.
double serverCpuFor(const Control& control, std::uint16_t port,
                    const std::vector<Planned>& requests, long& wrong) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  beast::flat_buffer buffer;
  double before = control.cpuMs();
  for (const auto& planned : requests) {
    net::write(socket, net::buffer(planned.bytes));
    http::response_parser<http::string_body> response;
    response.body_limit(boost::none);
    http::read(socket, buffer, response);
    if (response.get().result_int() != planned.expected) ++wrong;
  }
  return control.cpuMs() - before;
}

struct Costliest {
  std::string kind;
  double msEach = 0;
};

struct CostResult {
  double plainPageMsEach = 0;  // a page of one long text
  Costliest accept;            // the 2 MiB page that cost most to accept
  Costliest refuse;            // the 2 MiB body that cost most to refuse
  long accepted = 0;
  long wrong = 0;
};

// The server's CPU time for 2 MiB bodies of several kinds, accepted (valid pages) and
// refused (no token, as an attacker would send them), each kind posted kEach times per
// round, rounds alternating so that a burst of other load on the machine touches all.
CostResult refusalCost(const Control& control, std::uint16_t port) {
  constexpr std::size_t kSize = std::size_t{2} * 1024 * 1024;
  constexpr int kEach = 5;
  constexpr int kRounds = 3;
  // Accepted pages, each of exactly kSize bytes around a marker of its own.
  using Shape = std::function<std::string(const std::string& marker)>;
  const std::vector<std::pair<std::string, Shape>> acceptedKinds = {
      {"one long text", [](const std::string& marker) { return pageOfSize(marker, kSize); }},
      {"nested lists in an ignored field",
       [](const std::string& marker) {
         std::string head = R"({"html":")" + marker + R"(|","x":)";
         std::size_t depth = (kSize - head.size() - 1) / 2;
         std::string body = head + std::string(depth, '[') + std::string(depth, ']');
         return body + std::string(kSize - body.size() - 1, ' ') + "}";
       }},
      {"white space",
       [](const std::string& marker) {
         std::string head = R"({"html":")" + marker + R"(|")";
         return head + std::string(kSize - head.size() - 1, '\n') + "}";
       }},
  };
  const std::vector<std::pair<std::string, std::string>> refusedKinds = {
      {"line feeds", std::string(kSize, '\n')},
      {"unclosed string", R"({"html":")" + std::string(kSize - 9, 'u')},
      {"control character at the end", R"({"html":")" + std::string(kSize - 11, 'u') + "\x01\""},
      {"unclosed lists", std::string(kSize, '[')},
      {"line feeds then a stray byte", R"({"html":"x",)" + std::string(kSize - 13, '\n') + "!"},
  };
  CostResult result;
  std::vector<double> acceptMs(acceptedKinds.size(), 0.0);
  std::vector<double> refuseMs(refusedKinds.size(), 0.0);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < acceptedKinds.size(); ++k) {
      std::vector<Planned> accepted;
      for (int i = 0; i < kEach; ++i) {
        auto marker =
            "cost-" + std::to_string(round) + "-" + std::to_string(k) + "-" + std::to_string(i);
        accepted.push_back(
            {request(port, "/extract", "application/json", kToken, acceptedKinds[k].second(marker)),
             200});
      }
      acceptMs[k] += serverCpuFor(control, port, accepted, result.wrong);
      result.accepted += kEach;
    }
    for (std::size_t k = 0; k < refusedKinds.size(); ++k) {
      std::vector<Planned> refused(
          kEach, {request(port, "/extract", "application/json", "", refusedKinds[k].second), 400});
      refuseMs[k] += serverCpuFor(control, port, refused, result.wrong);
    }
  }
  auto costliest = [](const auto& kinds, const std::vector<double>& ms) {
    Costliest worst;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      double each = ms[k] / (kRounds * kEach);
      if (each > worst.msEach) worst = {kinds[k].first, each};
    }
    return worst;
  };
  result.plainPageMsEach = acceptMs[0] / (kRounds * kEach);
  result.accept = costliest(acceptedKinds, acceptMs);
  result.refuse = costliest(refusedKinds, refuseMs);
  return result;
}

// Connections that send a request head one byte every `gap` and connect again whenever the
// server closes them, on a thread of their own, until stopped.
class SlowCrowd {
 public:
  SlowCrowd(std::uint16_t port, int count, std::chrono::milliseconds gap)
      : port_(port),
        prefix_("POST /extract HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nX-Slow: ") {
    slots_.resize(static_cast<std::size_t>(count));
    thread_ = std::thread([this, gap] {
      while (!stop_) {
        for (auto& slot : slots_) tick(slot);
        std::this_thread::sleep_for(gap);
      }
      for (auto& slot : slots_) {
        if (slot.fd >= 0) ::close(slot.fd);
      }
    });
  }
  ~SlowCrowd() {
    stop_ = true;
    thread_.join();
  }
  long reconnects() const { return reconnects_; }

 private:
  struct Slot {
    int fd = -1;
    std::size_t sent = 0;  // bytes of the prefix sent so far
  };

  void tick(Slot& slot) {
    if (slot.fd >= 0) {
      char probe = 0;
      auto got = ::recv(slot.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        ::close(slot.fd);
        slot = {};
        ++reconnects_;
      }
    }
    if (slot.fd < 0) {
      slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      return;
    }
    // One byte per tick: of the prefix first, then of an endless field value.
    char byte = slot.sent < prefix_.size() ? prefix_[slot.sent] : 'a';
    if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++slot.sent;
  }

  std::uint16_t port_;
  std::string prefix_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

// One request on a fresh connection; the status, or 0 when there was no answer within
// `limit`.
unsigned postOnce(std::uint16_t port, const std::string& bytes, std::chrono::seconds limit) {
  net::io_context io;
  unsigned status = 0;
  auto exchange = [](net::io_context& context, std::uint16_t to, const std::string& text,
                     std::chrono::seconds wait, unsigned& answer) -> net::awaitable<void> {
    constexpr auto kTuple = net::as_tuple(net::use_awaitable);
    beast::tcp_stream stream(context);
    stream.expires_after(wait);
    auto [connectError] =
        co_await stream.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), to), kTuple);
    if (connectError) co_return;
    auto [writeError, written] = co_await net::async_write(stream, net::buffer(text), kTuple);
    if (writeError) co_return;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    auto [readError, read] = co_await http::async_read(stream, buffer, response, kTuple);
    if (!readError) answer = response.result_int();
  };
  net::co_spawn(io, exchange(io, port, bytes, limit, status), net::detached);
  io.run();
  return status;
}

struct SlowResult {
  std::vector<double> latenciesMs;  // sorted
  long accepted = 0;
  long failures = 0;
  long reconnects = 0;
};

// Valid pages, one after another on fresh connections, while `crowd` slow clients hold on.
SlowResult pagesAmidSlowClients(std::uint16_t port, int crowd, int pages) {
  SlowResult result;
  SlowCrowd slow(port, crowd, std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // every slot taken, some cut again
  for (int i = 0; i < pages; ++i) {
    auto sent = Clock::now();
    auto status = postOnce(port,
                           request(port, "/extract", "application/json", kToken,
                                   pageOfSize("slow-" + std::to_string(i), 2048)),
                           std::chrono::seconds(60));
    result.latenciesMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (status == 200) {
      ++result.accepted;
    } else {
      ++result.failures;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  result.reconnects = slow.reconnects();
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  return result;
}

struct HeavyResult {
  double seconds = 0;
  std::vector<double> latenciesMs;  // sorted
  long accepted = 0;
  long resets = 0;  // refused, reset, closed or silent for 120 s before an answer
  long wrong = 0;
};

// `clients` posts of 2 MiB each, all started at once.
HeavyResult concurrentPosts(std::uint16_t port, int clients) {
  constexpr std::size_t kSize = std::size_t{2} * 1024 * 1024;
  // Each body is a marker of fixed width followed by one shared rest.
  const std::string head = "POST /extract HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nx-korvi-token: " + kToken +
                           "\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
  const std::string markerOf0 = R"({"html":"heavy-0000|)";
  const std::string rest = std::string(kSize - markerOf0.size() - 2, 'p') + R"("})";
  HeavyResult result;
  std::mutex mutex;
  net::io_context io;
  auto started = Clock::now();
  // The closure outlives every client: io.run() below returns only when all have ended.
  auto client = [&](int i) -> net::awaitable<void> {
    constexpr auto kTuple = net::as_tuple(net::use_awaitable);
    char number[8];
    std::snprintf(number, sizeof number, "%04d", i);
    std::string marker = head + R"({"html":"heavy-)" + number + "|";
    beast::tcp_stream socket(io);
    socket.expires_after(std::chrono::seconds(120));  // no answer by then counts as a reset
    auto sent = Clock::now();
    auto [connectError] =
        co_await socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), port), kTuple);
    beast::error_code error = connectError;
    http::response<http::string_body> response;
    if (!error) {
      std::array<net::const_buffer, 2> buffers{net::buffer(marker), net::buffer(rest)};
      auto [writeError, written] = co_await net::async_write(socket, buffers, kTuple);
      error = writeError;
    }
    if (!error) {
      beast::flat_buffer buffer;
      auto [readError, read] = co_await http::async_read(socket, buffer, response, kTuple);
      error = readError;
    }
    std::lock_guard lock(mutex);
    if (error) {
      ++result.resets;
      co_return;
    }
    result.latenciesMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (response.result_int() == 200) {
      ++result.accepted;
    } else {
      ++result.wrong;
    }
  };
  for (int i = 0; i < clients; ++i) net::co_spawn(io, client(i), net::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  return result;
}

// The client side needs more descriptors than a desktop session's usual soft limit.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int main(int argc, char** argv) {
  long requests = argc > 1 ? std::atol(argv[1]) : 40'000;
  long baselineRequests = std::max(1L, requests / 10);
  int toParent[2], fromParent[2];
  if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) return 2;
  pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::close(toParent[0]);
    ::close(fromParent[1]);
    runServer(toParent[1], fromParent[0]);
  }
  ::close(toParent[1]);
  ::close(fromParent[0]);

  std::string hello = readLine(toParent[0]);
  unsigned port = 0;
  long idleKb = 0;
  if (std::sscanf(hello.c_str(), "%u %ld", &port, &idleKb) != 2) return 2;

  raiseDescriptorLimit();
  const auto serverPort = static_cast<std::uint16_t>(port);
  const Control control{fromParent[1], toParent[0]};
  auto baseline = load(serverPort, "one", baselineRequests, 1);
  auto concurrent = load(serverPort, "many", requests, kConnections);
  std::fprintf(stderr, "refusal cost...\n");
  auto cost = refusalCost(control, serverPort);
  std::fprintf(stderr, "slow clients...\n");
  auto slow = pagesAmidSlowClients(serverPort, 500, 10);
  std::fprintf(stderr, "1000 concurrent posts...\n");
  auto heavy = concurrentPosts(serverPort, 1000);

  writeLine(fromParent[1], "done");
  long events = 0, distinct = 0, peakKb = 0;
  std::string summary = readLine(toParent[0]);
  std::sscanf(summary.c_str(), "%ld %ld %ld", &events, &distinct, &peakKb);
  int status = 0;
  ::waitpid(child, &status, 0);

  report("1 connection (base)", baselineRequests, baseline);
  report("200 connections", requests, concurrent);
  double baseRate = static_cast<double>(baselineRequests) / baseline.seconds;
  double rate = static_cast<double>(requests) / concurrent.seconds;
  double baseP50 = percentile(baseline.latenciesMs, 50);
  std::printf("throughput ratio 200/1: %.2f   p99 latency ratio 200/1: %.2f\n", rate / baseRate,
              percentile(concurrent.latenciesMs, 99) / percentile(baseline.latenciesMs, 99));

  double costRatio = cost.refuse.msEach / cost.accept.msEach;
  std::printf(
      "refusal cost (server CPU per 2 MiB body): costliest refusal %.1f ms (%s), costliest "
      "page %.1f ms (%s), ratio %.2f (aim at most 1); a page of one long text %.1f ms\n",
      cost.refuse.msEach, cost.refuse.kind.c_str(), cost.accept.msEach, cost.accept.kind.c_str(),
      costRatio, cost.plainPageMsEach);

  double slowMax = slow.latenciesMs.empty() ? 0 : slow.latenciesMs.back();
  std::printf(
      "500 slow clients: %zu pages, p50 %.1f ms, max %.1f ms (max/base p50 %.0f; aim max 1000 "
      "ms), failed %ld, slow reconnects %ld\n",
      slow.latenciesMs.size(), percentile(slow.latenciesMs, 50), slowMax, slowMax / baseP50,
      slow.failures, slow.reconnects);

  std::printf(
      "1000 concurrent 2 MiB posts: %.1f s, p50 %.0f ms, max %.0f ms, answered 200: %ld, other "
      "status %ld, resets %ld (aim 0)\n",
      heavy.seconds, percentile(heavy.latenciesMs, 50),
      heavy.latenciesMs.empty() ? 0 : heavy.latenciesMs.back(), heavy.accepted, heavy.wrong,
      heavy.resets);

  std::printf("server memory: idle %.1f MiB, peak %.1f MiB (ratio %.2f)\n", idleKb / 1024.0,
              peakKb / 1024.0, static_cast<double>(peakKb) / static_cast<double>(idleKb));
  long accepted =
      baseline.accepted + concurrent.accepted + cost.accepted + slow.accepted + heavy.accepted;
  std::printf("pages accepted %ld, events %ld, distinct pages in events %ld\n", accepted, events,
              distinct);

  bool answersOk = baseline.wrongStatus == 0 && concurrent.wrongStatus == 0 &&
                   baseline.failures == 0 && concurrent.failures == 0 && cost.wrong == 0 &&
                   events == accepted && distinct == accepted;
  std::string missed;
  if (costRatio > 1.0) missed += " refusal-cost";
  if (slow.failures != 0 || slowMax > 1000.0) missed += " slow-clients";
  if (heavy.resets != 0 || heavy.wrong != 0) missed += " concurrent-posts";
  bool aimsMet = missed.empty();
  if (!answersOk) {
    std::printf("FAIL: an answer was wrong\n");
  } else if (!aimsMet) {
    std::printf("every answer as expected; aims missed:%s\n", missed.c_str());
  } else {
    std::printf("PASS: every answer as expected, every aim met\n");
  }
  return answersOk && aimsMet ? 0 : 1;
}
