/*
 * Runs CurlHttp against a scripted server on the loopback interface, so real libcurl transfers are
 * tested without a network. Replies are queued before the request that consumes them, and the
 * server's record then shows what was sent. The tests cover plain exchanges, large bodies, the
 * split between time-outs and other failures, streaming to a sink, stalls and proxies.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "platform/http_server_testing.h"

namespace platform {
namespace {

using base::HttpError;
using base::HttpRequest;
using base::HttpResponse;

HttpRequest post(std::string url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"content-type", "application/json"}, {"x-api-key", "k1"}};
  request.body = R"({"a":1})";
  return request;
}

// Runs a request that is expected to fail and answers the kind of its HttpError; other exceptions
// pass through to the test.
HttpError::Kind failureKind(CurlHttp& http, HttpRequest request) {
  try {
    base::runUntilComplete(http.send(std::move(request)));
  } catch (const HttpError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "the request succeeded";
  // Reached after the failure above is recorded, so the test fails even where kConnection is the
  // expected kind.
  return HttpError::Kind::kConnection;
}

TEST(CurlHttpTest, SendsTheRequestAndReturnsAnyStatusWithHeadersAndBody) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply{404, {{"X-Should-Retry", "false"}}, "missing", {}, {}});
  CurlHttp http;
  const auto interfaceThread = std::this_thread::get_id();
  std::thread::id resumedOn;
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this full expression. It must therefore run to completion inside the same statement.
  HttpResponse response = base::runUntilComplete([&]() -> base::Task<HttpResponse> {
    HttpResponse answer = co_await http.send(post(server.origin() + "/v1/messages?x=1"));
    resumedOn = std::this_thread::get_id();
    co_return answer;
  }());

  EXPECT_EQ(resumedOn, interfaceThread);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
  // Found in lower case although the server sent "X-Should-Retry": the client lowers header names
  // as it collects them.
  EXPECT_EQ(response.header("x-should-retry"), "false");
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages?x=1");
  EXPECT_EQ(request.body, R"({"a":1})");
  EXPECT_EQ(request.header("x-api-key"), "k1");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The client hands libcurl a bare "Expect:" line, which removes the header instead of sending it
  // empty.
  EXPECT_FALSE(request.header("expect").has_value());
}

TEST(CurlHttpTest, LargeBodiesTravelWhole) {
  ScriptedHttpServer server;
  // 50 MiB, well below the 256 MiB at which a collected body is refused.
  std::string big(50u << 20, 'x');
  server.enqueue(ScriptedReply{200, {}, big, {}, {}});
  CurlHttp http;
  HttpRequest request = post(server.origin() + "/");
  request.body = std::string(3u << 20, 'y');
  HttpResponse response = base::runUntilComplete(http.send(std::move(request)));
  EXPECT_EQ(response.body.size(), big.size());
  EXPECT_EQ(server.requests().front().body.size(), 3u << 20);
}

TEST(CurlHttpTest, TransportFailuresTellATimeOutFromTheRest) {
  CurlHttp http;
  {
    // Leaving the block stops the server, so its 3-second delay is not waited out once the client
    // has given up after 150 ms.
    ScriptedHttpServer server;
    server.enqueue(ScriptedReply{200, {}, "late", std::chrono::milliseconds(3000), {}});
    HttpRequest request = post(server.origin() + "/");
    request.timeout = std::chrono::milliseconds(150);
    EXPECT_EQ(failureKind(http, std::move(request)), HttpError::Kind::kTimeout);
  }
  EXPECT_EQ(failureKind(http, post(refusedOrigin() + "/")), HttpError::Kind::kConnection);
  {
    ScriptedHttpServer server;
    // Promises 100 bytes but sends 13 before closing, so the client sees a truncated body despite
    // the status 200.
    server.enqueue(ScriptedReply{
        200, {}, {}, {}, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"truncated\":"});
    EXPECT_EQ(failureKind(http, post(server.origin() + "/")), HttpError::Kind::kConnection);
  }
  // Refused by the client's protocol list, which allows only http and https; the file is not read.
  EXPECT_EQ(failureKind(http, post("file:///etc/passwd")), HttpError::Kind::kConnection);
}

TEST(CurlHttpTest, AStreamedBodyGoesToItsSinkAsSent) {
  ScriptedHttpServer server;
  std::string big(3u << 20, 'z');
  server.enqueue(ScriptedReply{200, {{"Content-Encoding", "identity"}}, big, {}, {}});
  server.enqueue(ScriptedReply{503, {}, "busy", {}, {}});
  CurlHttp http;

  long seenStatus = 0;
  std::optional<std::string> seenLength;
  std::string streamed;
  std::size_t pieces = 0;
  HttpRequest request;
  request.url = server.origin() + "/package";
  request.onHead = [&](long status, const base::HttpHeaders& headers) -> base::HttpBodySink {
    seenStatus = status;
    for (const auto& [name, value] : headers) {
      if (name == "content-length") seenLength = value;
    }
    // An empty sink for other statuses makes the client collect the body, so an error text still
    // arrives in the response.
    if (status != 200) return {};
    return [&](std::string_view piece) {
      streamed += piece;
      ++pieces;
    };
  };
  // Copied before the move below, with the same onHead, whose lambda refers to this test's locals;
  // they outlive both requests.
  HttpRequest again = request;
  HttpResponse response = base::runUntilComplete(http.send(std::move(request)));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(seenStatus, 200);
  EXPECT_EQ(seenLength, std::to_string(big.size()));
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(streamed.size(), big.size());
  // More than one piece shows that the body was passed on as it arrived and not gathered first.
  EXPECT_GT(pieces, 1u);
  // With onHead set the client asks for no compression; a decoded body could differ in length from
  // the Content-Length reported to the caller.
  EXPECT_FALSE(server.requests().front().header("accept-encoding").has_value());

  // An empty sink: the body is collected as usual.
  streamed.clear();
  response = base::runUntilComplete(http.send(std::move(again)));
  EXPECT_EQ(seenStatus, 503);
  EXPECT_EQ(response.body, "busy");
  EXPECT_TRUE(streamed.empty());
}

TEST(CurlHttpTest, ASinkThatFailsEndsTheTransferWithItsOwnError) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply{200, {}, std::string(1u << 20, 'z'), {}, {}});
  CurlHttp http;
  HttpRequest request;
  request.url = server.origin() + "/package";
  request.onHead = [](long, const base::HttpHeaders&) -> base::HttpBodySink {
    // Thrown inside a libcurl callback, which exceptions must not cross: the client stores it,
    // aborts the transfer and rethrows it on leaving perform, ahead of libcurl's own write error.
    return [](std::string_view) { throw std::logic_error("the disk is full"); };
  };
  try {
    base::runUntilComplete(http.send(std::move(request)));
    ADD_FAILURE() << "the transfer went on";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "the disk is full");
  }
}

TEST(CurlHttpTest, AStalledTransferTimesOut) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply{200, {}, "late", std::chrono::milliseconds(4000), {}});
  CurlHttp http;
  HttpRequest request;
  request.url = server.origin() + "/";
  // No overall time-out is set, so the kTimeout can come only from a full second with less than
  // one byte per second, well inside the server's 4-second delay.
  request.stallTimeout = std::chrono::seconds(1);
  EXPECT_EQ(failureKind(http, std::move(request)), HttpError::Kind::kTimeout);
}

TEST(CurlHttpTest, ProxiesComeFromTheEnvironment) {
  ScriptedHttpServer proxy;
  proxy.enqueue(ScriptedReply{200, {}, "via proxy", {}, {}});
  ASSERT_EQ(setenv("http_proxy", proxy.origin().c_str(), 1), 0);
  CurlHttp http;
  HttpResponse response =
      base::runUntilComplete(http.send(post("http://provider.invalid/v1/chat/completions")));
  // The variable belongs to the whole process; left set, it would send the requests of later tests
  // to a server that is gone.
  unsetenv("http_proxy");
  EXPECT_EQ(response.body, "via proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  // A proxy receives the whole URL as the request target, where a server addressed directly gets
  // just the path.
  EXPECT_EQ(proxy.requests().front().target, "http://provider.invalid/v1/chat/completions");
}

}  // namespace
}  // namespace platform
