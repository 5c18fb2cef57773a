// Load run of the extract endpoint, on loopback only.
//
// The server runs in a child process (forked before any thread exists) with a page
// callback that counts pages, so the peak memory printed is the server's own. The parent sends a
// fixed mix of valid and invalid requests over keep-alive connections: first over one connection
// (the baseline), then over 200 concurrent ones, and prints requests per second, latency
// percentiles, the ratios against the baseline, and the server's peak memory against its idle
// memory. It fails (exit status 1) unless every answer had the expected status and every accepted
// page produced exactly one event.
//
//   extract_load_bench [requests]     (default 40000 for the concurrent run)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

  bool finished = false;
  std::thread control([&] {
    readLine(fromParent);
    // Queued behind every page already posted, so all of them have been counted first.
    base::post([&] { finished = true; });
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

// Request `i` of a run: 70% valid pages (every 100th of them 256 KiB), the rest wrong
// token, broken JSON, wrong content type and unknown path.
Planned plan(const std::string& run, long i) {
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
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                     "\r\nx-korvi-token: " + token +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return {head + body, expected};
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
        auto request = plan(run, i);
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

  auto baseline = load(static_cast<std::uint16_t>(port), "one", baselineRequests, 1);
  auto concurrent = load(static_cast<std::uint16_t>(port), "many", requests, kConnections);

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
  std::printf("throughput ratio 200/1: %.2f   p99 latency ratio 200/1: %.2f\n", rate / baseRate,
              percentile(concurrent.latenciesMs, 99) / percentile(baseline.latenciesMs, 99));
  std::printf("server memory: idle %.1f MiB, peak %.1f MiB (ratio %.2f)\n", idleKb / 1024.0,
              peakKb / 1024.0, static_cast<double>(peakKb) / static_cast<double>(idleKb));
  long accepted = baseline.accepted + concurrent.accepted;
  std::printf("pages accepted %ld, events %ld, distinct pages in events %ld\n", accepted, events,
              distinct);

  bool ok = baseline.wrongStatus == 0 && concurrent.wrongStatus == 0 && baseline.failures == 0 &&
            concurrent.failures == 0 && events == accepted && distinct == accepted;
  std::printf("%s\n", ok ? "PASS: every answer as expected, one event per accepted page" : "FAIL");
  return ok ? 0 : 1;
}
