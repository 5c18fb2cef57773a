/*
 * Exercises the page endpoint over real loopback sockets and checks status, headers, closing
 * behaviour and the pages handed over. Well-formed requests go through HttpClient, while broken,
 * slow or pipelined ones are sent as raw bytes. The server answers on its own threads but delivers
 * pages through the interface loop, so a test sees a page only after pumping that loop. Tests that
 * expect no page send a valid marker last and check that it alone arrives. The launch tests add
 * the token file, the environment and the worker pool, and must wait for the launch job before
 * their locals go.
 */
#include "platform/extract_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/extract_client_testing.h"
#include "platform/extract_token.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::HttpCall;
using testing::HttpClient;
using testing::HttpReply;

// 33 characters, mostly lower-case letters, so that tests can change the case, drop one character
// or add one and get a near miss.
constexpr char kToken[] = "abcdefghijklmnop_qrstuvwxyz012345";
// Expected on refusals as well as on accepted requests, whether or not an Origin was sent.
constexpr char kVary[] = "origin, access-control-request-method, access-control-request-headers";

// Drives the interface loop until `done` holds, or fails the test after `limit`.
template <typename Done>
void pumpUntil(Done done, std::chrono::milliseconds limit = 20s) {
  // Shared with the sleeping task because a call that finishes early leaves that task pending; a
  // flag on this stack frame would be gone when it wakes.
  auto expired = std::make_shared<bool>(false);
  base::spawn(
      [](std::shared_ptr<bool> flag, std::chrono::milliseconds wait) -> base::Task<void> {
        // The flag and the wait come in as parameters, which are copied into the coroutine frame.
        // Captures would live in the temporary lambda and be gone after this first suspension.
        co_await base::sleepFor(wait);
        *flag = true;
      }(expired, limit),
      "test");
  while (!done() && !*expired) base::iterateInterfaceLoop(true);
  // Asks `done` again, so a condition that came true in the same turn as the limit still passes.
  // `done` runs many times and must have no side effects.
  ASSERT_TRUE(done()) << "timed out";
}

// Payload JSON whose text is exactly `size` bytes long.
std::string bodyOfSize(std::size_t size) {
  // The wrapping takes 11 bytes, 9 before the text and 2 after it, so `size` must be at least 11
  // or the unsigned subtraction below wraps. A size of 12 gives a single 'p'.
  std::string head = R"({"html":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// The port has to be the bound one: a Host with another port or with none is answered 421 before
// anything else in the request is looked at by a test.
std::string hostField(std::uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// `extraHeaders` is zero or more whole fields, each with its own CRLF, since only the blank line
// that ends the head is added here. No body length is derived from `body`: the caller announces
// it, rightly or wrongly, as the framing tests need.
std::string rawPost(std::uint16_t port, std::string_view extraHeaders, std::string_view body) {
  return "POST /extract HTTP/1.1\r\n" + hostField(port) +
         "Content-Type: application/json\r\nx-korvi-token: " + std::string(kToken) + "\r\n" +
         std::string(extraHeaders) + "\r\n" + std::string(body);
}

// Each test gets a fresh server on a port of its own, so tests do not share pages, connections or
// limits.
class ExtractServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }

  // Can be called again within a test to swap the server for one with other limits. The port, the
  // token and both callbacks are overwritten here, so only the timing and size options of the
  // caller count.
  void startServer(ExtractServerOptions options) {
    // Destroying the old server joins its I/O threads, so nothing from it is still serving when
    // the new one starts.
    server_.reset();
    // Work the server posted stays queued past the end of a test; what it touches must
    // outlive the fixture.
    auto seen = std::make_shared<Seen>();
    seen_ = seen;
    options.onPage = [seen](const base::ExtractPayload& page) {
      seen->pages.push_back(page);
      seen->steps.push_back("page");
    };
    // The OS picks a free port, which is known only after start(); port_ is read back then.
    options.port = 0;
    options.token = kToken;
    options.raiseWindow = [seen] { seen->steps.push_back("raise"); };
    server_ = std::make_unique<ExtractServer>(std::move(options));
    // A failure here is fatal within SetUp, and googletest then skips the test body, so no test
    // runs against a port of 0.
    ASSERT_TRUE(server_->start());
    port_ = server_->port();
  }

  // A valid page after the requests under test: once it arrives, every event the earlier
  // requests could have sent has arrived before it.
  void expectOnlyEventIsTheMarker() {
    HttpClient client(port_);
    ASSERT_EQ(client.post(R"({"html":"marker"})", kToken).status, 200);
    // The loop stops at the first page. If an earlier request had delivered one, that page would
    // be first and fail the comparison with "marker"; if both arrived in one turn, the count would
    // fail.
    pumpUntil([&] { return !seen_->pages.empty(); });
    // A timeout in pumpUntil returns from pumpUntil only, so the count is asserted here before
    // pages[0] is read.
    ASSERT_EQ(seen_->pages.size(), 1U);
    EXPECT_EQ(seen_->pages[0].html, "marker");
  }

  std::unique_ptr<ExtractServer> server_;
  std::uint16_t port_ = 0;
  // Written and read on the interface thread alone, as both callbacks are run by base::post, so it
  // needs no lock. `steps` keeps the order of the two callbacks, which `pages` cannot show.
  struct Seen {
    std::vector<base::ExtractPayload> pages;
    std::vector<std::string> steps;
  };
  // Released before server_ when the fixture goes, which is harmless because both callbacks hold
  // their own share.
  std::shared_ptr<Seen> seen_;
};

// A request without an Origin, as command-line clients send: no cross-origin headers.
void expectPolicyHeaders(const HttpReply& reply) {
  EXPECT_EQ(reply.header("access-control-allow-origin"), std::nullopt);
  EXPECT_EQ(reply.header("vary"), kVary);
}

void expectEmptyAnswer(const HttpReply& reply) {
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("content-type"), std::nullopt);
  // The zero must be spelled out: on a connection that stays open, a client could not otherwise
  // tell that the answer has ended.
  EXPECT_EQ(reply.header("content-length"), "0");
  expectPolicyHeaders(reply);
}

TEST_F(ExtractServerTest, HtmlOnlyPageIsAcceptedRaisesTheWindowAndArrivesWithNulls) {
  HttpClient client(port_);
  auto reply = client.post(R"({"html":"<p>A short paragraph.</p>"})", kToken);
  EXPECT_EQ(reply.status, 200);
  expectEmptyAnswer(reply);

  // The 200 above says nothing about delivery, since the answer does not wait for the interface;
  // the callbacks run in this loop.
  pumpUntil([&] { return seen_->pages.size() == 1; });
  EXPECT_EQ(seen_->pages[0],
            (base::ExtractPayload{"<p>A short paragraph.</p>", std::nullopt, std::nullopt}));
  // Both steps come from one posted function in deliver(), so no other page can slip in between
  // raising the window and handing over the page.
  EXPECT_EQ(seen_->steps, (std::vector<std::string>{"raise", "page"}));
}

TEST_F(ExtractServerTest, ArrayFormAndExtraFieldsArriveWithAllThreeFields) {
  HttpClient client(port_);
  // The array form is positional: html, address, title. The object form below may name its fields
  // in any order, and a null or an absent field arrives as nullopt.
  EXPECT_EQ(client.post(R"(["<h1>A</h1>","https://a.example/",null])", kToken).status, 200);
  EXPECT_EQ(client
                .post(R"({"extra":{"x":[1,2]},"source_title":"T","html":"<b>B</b>",
                           "source_url":null})",
                      kToken)
                .status,
            200);
  pumpUntil([&] { return seen_->pages.size() == 2; });
  EXPECT_EQ(seen_->pages[0],
            (base::ExtractPayload{"<h1>A</h1>", "https://a.example/", std::nullopt}));
  EXPECT_EQ(seen_->pages[1], (base::ExtractPayload{"<b>B</b>", std::nullopt, "T"}));
}

TEST_F(ExtractServerTest, WrongTokensAnswer401WithNoBodyAndSendNoEvent) {
  // Each row carries a valid body and content type, so the token is the only thing left to refuse.
  const std::vector<std::vector<std::string>> tokenHeaders = {
      {},                                                                 // missing
      {"x-korvi-token: ABCDEFGHIJKLMNOP_QRSTUVWXYZ012345"},               // case differs
      {"x-korvi-token: abcdefghijklmnop_qrstuvwxyz01234"},                // one short
      {"x-korvi-token: abcdefghijklmnop_qrstuvwxyz0123456"},              // one long
      {"x-korvi-token: wrong", std::string("x-korvi-token: ") + kToken},  // first one counts
      {"x-korvi-token:"},                                                 // empty
  };
  HttpClient client(port_);
  for (const auto& headers : tokenHeaders) {
    HttpCall call;
    call.headers = headers;
    call.headers.push_back("Content-Type: application/json");
    call.body = R"({"html":"<p>x</p>"})";
    auto reply = client.call(call);
    EXPECT_EQ(reply.status, 401) << (headers.empty() ? "missing" : headers[0]);
    expectEmptyAnswer(reply);
  }
  // Bytes outside visible ASCII, which a client library would refuse to send.
  auto raw = testing::rawExchange(
      port_, "POST /extract HTTP/1.1\r\n" + hostField(port_) +
                 "Content-Type: application/json\r\nx-korvi-token: "
                 "abcdefghijklmnop_qrstuvwxyz01234\x80\r\nContent-Length: 11\r\n"
                 "Connection: close\r\n\r\n{\"html\":\"\"}");
  // The bad byte takes the place of the last character, so this token has the right length of 33
  // and differs from kToken in that one byte.
  auto replies = testing::parseResponses(raw.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 401);
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, BodyIsCheckedBeforeTheToken) {
  HttpClient client(port_);
  // The same bad body is sent without a token and with the right one. Equal answers show that a
  // caller with no token learns of the body error and not of the token.
  for (std::optional<std::string> token :
       {std::optional<std::string>{}, std::optional<std::string>{kToken}}) {
    auto reply = client.post(R"({"source_title":"Only a title"})", token);
    EXPECT_EQ(reply.status, 422);
    // Column 31 is the closing brace: 1 for the opening brace, 14 for the quoted name, 1 for the
    // colon and 14 for the quoted title make 30. A missing field can be known only once the object
    // ends.
    EXPECT_EQ(reply.body,
              "Failed to deserialize the JSON body into the target type: missing field `html` at "
              "line 1 column 31");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    expectPolicyHeaders(reply);
  }
  auto broken = client.post("{\n  \"html\": \"a\",\n  oops\n}", std::nullopt);
  EXPECT_EQ(broken.status, 400);
  // rfind with position 0 can match only at the start, so this tests for a prefix; the wording
  // after it comes from the parser and is not pinned.
  EXPECT_EQ(broken.body.rfind("Failed to parse the request body as JSON: ", 0), 0U) << broken.body;
  // The third line is indented by two spaces, so the stray word starts at column 3.
  EXPECT_NE(broken.body.find(" at line 3 column 3"), std::string::npos) << broken.body;
  // A NUL byte does not end the body: what follows it is read too.
  auto nul = client.post(std::string(R"({"html":"<p>x</p>"})") + '\0' + "garbage", kToken);
  EXPECT_EQ(nul.status, 400);
  // The valid object is 19 bytes long, which puts the NUL at column 20. Treating the body as a C
  // string would have stopped at 19 and accepted it.
  EXPECT_EQ(nul.body,
            "Failed to parse the request body as JSON: syntax error while parsing value - invalid "
            "literal; expected end of input at line 1 column 20");
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, BodyOfExactlyTheLimitIsReadAndOneByteMoreIs413) {
  HttpClient client(port_);
  // 2,097,152 bytes is 2 MiB, counted over the whole JSON body and not over the html text in it.
  auto atLimit = client.post(bodyOfSize(2'097'152), kToken);
  EXPECT_EQ(atLimit.status, 200);
  auto over = client.post(bodyOfSize(2'097'153), kToken);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: the body is longer than 2097152 bytes");
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  expectPolicyHeaders(over);

  pumpUntil([&] { return !seen_->pages.empty(); });
  // The 11 bytes that bodyOfSize puts around the text are not part of the html.
  EXPECT_EQ(seen_->pages[0].html.size(), 2'097'152U - 11);
}

TEST_F(ExtractServerTest, ChunkedBodiesAreCountedAsTheyArrive) {
  auto chunked = [this](std::string_view body) {
    // Holds the chunk size in hex, as the chunked coding wants it: 12 bytes become "c", and
    // 2,097,153 bytes become "200001". The whole body goes as one chunk, followed by the empty
    // chunk that ends it.
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return rawPost(port_, "Transfer-Encoding: chunked\r\nConnection: close\r\n",
                   std::string(size) + "\r\n" + std::string(body) + "\r\n0\r\n\r\n");
  };
  auto small =
      testing::parseResponses(testing::rawExchange(port_, chunked(R"({"html":"c"})")).received);
  ASSERT_EQ(small.size(), 1U);
  EXPECT_EQ(small[0].status, 200);

  // No length is announced, so the head gives no reason to refuse; the limit is met while the body
  // is being read, in serveConnection.
  auto large = testing::rawExchange(port_, chunked(bodyOfSize(2'097'153)));
  auto replies = testing::parseResponses(large.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 413);
  // The rest of a body over the limit cannot be told from a next request, so the connection is not
  // reused.
  EXPECT_TRUE(large.closed);

  // "zz" is not a hex size. That is an HTTP error and not a lost client, so it gets an answer, and
  // the server closes although the request did not ask for it.
  auto bad = testing::parseResponses(
      testing::rawExchange(
          port_, rawPost(port_, "Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"))
          .received);
  ASSERT_EQ(bad.size(), 1U);
  EXPECT_EQ(bad[0].status, 400);
  EXPECT_EQ(bad[0].body.rfind("Failed to buffer the request body: ", 0), 0U) << bad[0].body;
}

TEST_F(ExtractServerTest, BodyCutShortByTheClientAnswers400) {
  testing::RawConnection connection(port_);
  // Sends 8 of the 40 announced bytes.
  ASSERT_TRUE(connection.send(rawPost(port_, "Content-Length: 40\r\n", R"({"html":)")));
  // Ends the sending side only; the client can still read. The server sees a partial message, the
  // one sign of a departed client that serveConnection answers during a body instead of just
  // closing.
  connection.finishSending();
  auto exchange = connection.readAll(10s);
  auto replies = testing::parseResponses(exchange.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 400);
  EXPECT_EQ(replies[0].body, "Failed to buffer the request body: partial message");
  EXPECT_TRUE(exchange.closed);
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, ContentTypeMustBeJson) {
  struct Case {
    std::string header;
    long status;
  };
  // The token and body are right in every row, so the content type alone decides. Parameters,
  // letter case and a "+json" suffix are accepted, but the suffix needs a name before it.
  const std::vector<Case> cases = {
      {"Content-Type: text/plain", 415},
      {"Content-Type:", 415},  // curl then sends none
      {"Content-Type: text/json", 415},
      {"Content-Type: application/jsonx", 415},
      {"Content-Type: application/+json", 415},
      {"Content-Type: application/json; charset=utf-8", 200},
      {"Content-Type: Application/JSON", 200},
      {"Content-Type: application/ld+json", 200},
  };
  HttpClient client(port_);
  for (const auto& c : cases) {
    HttpCall call;
    call.headers = {c.header, std::string("x-korvi-token: ") + kToken};
    call.body = R"({"html":"t"})";
    auto reply = client.call(call);
    EXPECT_EQ(reply.status, c.status) << c.header;
    if (c.status == 415) {
      EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(ExtractServerTest, OtherPathsAndMethods) {
  struct Case {
    std::string method;
    std::string path;
    long status;
  };
  // The path is judged before the method: GET on an unknown path is 404, while GET on /extract is
  // 405. The query is no part of the path, but a trailing slash is. OPTIONS is refused here
  // because it comes without an Origin; the preflights of extensions are tested further down.
  const std::vector<Case> cases = {
      {"GET", "/extract", 405},
      {"PUT", "/extract", 405},
      {"OPTIONS", "/extract", 405},
      {"POST", "/", 404},
      {"GET", "/other", 404},
      {"POST", "/extract/", 404},
      {"POST", "/extract?from=tab", 200},
  };
  HttpClient client(port_);
  for (const auto& c : cases) {
    HttpCall call{c.method,
                  c.path,
                  {"Content-Type: application/json", std::string("x-korvi-token: ") + kToken},
                  R"({"html":"r"})"};
    auto reply = client.call(call);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    expectEmptyAnswer(reply);
    EXPECT_EQ(reply.header("allow"),
              c.status == 405 ? std::optional<std::string>("POST") : std::nullopt);
  }
}

TEST_F(ExtractServerTest, OnlyAHostNamingThisEndpointIsAnsweredAndTheBodyIsNotRead) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string hostFields;
    long status;
  };
  // The port must be there and match, and the name must be one of two, compared without regard to
  // case. No Host and two Hosts are malformed requests and give 400, even when the two are equal;
  // a single wrong one gives 421.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: localhost\r\n", 421},
      {"Host: 127.0.0.1:1\r\n", 421},
      {"Host: rebound.example:" + port + "\r\n", 421},
      {"Host: localhost.:" + port + "\r\n", 421},
      {"Host: [::1]:" + port + "\r\n", 421},
      {"Host: 127.0.0.1:" + port + ".evil.example\r\n", 421},
      {"", 400},
      {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", 400},
  };
  for (const auto& c : cases) {
    // The body is announced but held back: a refusal comes from the head alone.
    testing::RawConnection connection(port_);
    ASSERT_TRUE(connection.send("POST /extract HTTP/1.1\r\n" + c.hostFields +
                                "Content-Type: application/json\r\nx-korvi-token: " + kToken +
                                "\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"));
    // The object is 13 bytes and the space after it makes the announced 14; whitespace after the
    // JSON is allowed.
    if (c.status == 200)
      ASSERT_TRUE(connection.send(R"({"html":"ok"})"
                                  " "));
    // The wait of 2 s is far below the body timeout of 30 s, so a server that waited for the
    // withheld body would have sent nothing yet and the count below would fail.
    auto replies = testing::parseResponses(connection.readAll(2s).received);
    ASSERT_EQ(replies.size(), 1U) << c.hostFields;
    EXPECT_EQ(replies[0].status, c.status) << c.hostFields;
    EXPECT_EQ(replies[0].header("access-control-allow-origin"), std::nullopt);
  }
  auto refused = testing::parseResponses(
      testing::rawExchange(port_,
                           "GET /status HTTP/1.1\r\nHost: rebound.example:" + port +
                               "\r\nx-korvi-token: " + kToken + "\r\n\r\n",
                           2s)
          .received);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0].status, 421);
  EXPECT_EQ(refused[0].body, "Misdirected request: this endpoint answers only to 127.0.0.1:" +
                                 port + " and localhost:" + port);
  // Three rows above expect 200, and those are the only requests in this test that deliver a page.
  pumpUntil([&] { return seen_->pages.size() == 3; });
  for (const auto& page : seen_->pages) EXPECT_EQ(page.html, "ok");
}

TEST_F(ExtractServerTest, WebPagesAreRefusedAndExtensionsGetTheirOwnOriginBack) {
  struct Case {
    std::vector<std::string> origins;
    bool extension;
  };
  // An extension is accepted only by a bare origin with a lower-case host: an empty host, a path,
  // capitals or a quote are refused. The server's own address is refused like any web page, and a
  // second Origin spoils a good first one.
  const std::vector<Case> cases = {
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop"}, true},
      {{"moz-extension://1b2c3d4e-0000-4a5b-9c8d-112233445566"}, true},
      {{"https://page.example"}, false},
      {{"http://127.0.0.1:" + std::to_string(port_)}, false},
      {{"null"}, false},
      {{"chrome-extension://"}, false},
      {{"chrome-extension://abc/path"}, false},
      {{"chrome-extension://ABC"}, false},
      {{"chrome-extension://abc\"x"}, false},
      {{"chrome-extension://abc", "https://page.example"}, false},
  };
  HttpClient client(port_);
  for (const auto& c : cases) {
    const std::string& origin = c.origins[0];
    std::vector<std::string> originFields;
    for (const auto& value : c.origins) originFields.push_back("Origin: " + value);

    // The preflight carries no token, as browsers send none with it, so it has to be answered from
    // the origin alone.
    HttpCall preflight{"OPTIONS", "/extract", originFields, ""};
    preflight.headers.push_back("Access-Control-Request-Method: POST");
    preflight.headers.push_back("Access-Control-Request-Headers: content-type,x-korvi-token");
    auto answer = client.call(preflight);

    // The origin goes into the JSON unescaped. For the row with a quote the body is therefore not
    // valid JSON, yet 403 is expected and not 400: the origin is judged before the body.
    HttpCall post{"POST", "/extract", originFields, R"({"html":"from )" + origin + R"("})"};
    post.headers.push_back("Content-Type: application/json");
    post.headers.push_back(std::string("x-korvi-token: ") + kToken);
    auto posted = client.call(post);

    HttpCall status{"GET", "/status", originFields, ""};
    status.headers.push_back(std::string("x-korvi-token: ") + kToken);
    auto checked = client.call(status);

    if (c.extension) {
      EXPECT_EQ(answer.status, 200) << origin;
      EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
      EXPECT_EQ(answer.header("access-control-allow-methods"), "GET,POST,OPTIONS");
      EXPECT_EQ(answer.header("access-control-allow-headers"), "content-type,x-korvi-token");
      EXPECT_EQ(answer.header("access-control-allow-credentials"), std::nullopt);
      EXPECT_EQ(answer.header("access-control-expose-headers"), std::nullopt);
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(posted.status, 200) << origin;
      EXPECT_EQ(posted.header("access-control-allow-origin"), origin);
      EXPECT_EQ(checked.status, 204) << origin;
      EXPECT_EQ(checked.header("access-control-allow-origin"), origin);
    } else {
      // The refusal must be the same for the preflight, the post and the status check. Without an
      // allow-origin field the browser also keeps the answer from the page.
      for (const auto* reply : {&answer, &posted, &checked}) {
        EXPECT_EQ(reply->status, 403) << origin;
        EXPECT_EQ(reply->body, "Forbidden: requests from web pages are not accepted");
        EXPECT_EQ(reply->header("access-control-allow-origin"), std::nullopt) << origin;
        EXPECT_EQ(reply->header("vary"), kVary);
      }
    }
  }
  // Only the two extension rows deliver a page, in the order of the table.
  pumpUntil([&] { return seen_->pages.size() == 2; });
  EXPECT_EQ(seen_->pages[0].html, "from " + cases[0].origins[0]);
  EXPECT_EQ(seen_->pages[1].html, "from " + cases[1].origins[0]);
}

TEST_F(ExtractServerTest, WebPageIsRefusedBeforeItsBodyIsRead) {
  testing::RawConnection connection(port_);
  ASSERT_TRUE(connection.send("POST /extract HTTP/1.1\r\n" + hostField(port_) +
                              "Origin: https://page.example\r\nContent-Type: application/json\r\n"
                              "x-korvi-token: " +
                              kToken + "\r\nContent-Length: 1000\r\n\r\n"));
  // None of the 1000 announced bytes is sent, so an answer within 2 s comes from the head. The
  // unread body also rules out reuse, hence the close.
  auto exchange = connection.readAll(2s);
  auto replies = testing::parseResponses(exchange.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 403);
  EXPECT_TRUE(exchange.closed);
}

TEST_F(ExtractServerTest, StatusAnswers204ForTheRightTokenOnly) {
  struct Case {
    std::string method;
    std::vector<std::string> headers;
    long status;
  };
  const std::string right = std::string("x-korvi-token: ") + kToken;
  // The first of two token fields counts here too. The token is right in the 405 rows, so the
  // method is what refuses them; HEAD is not treated as a GET.
  const std::vector<Case> cases = {
      {"GET", {right}, 204},
      {"GET", {}, 401},
      {"GET", {"x-korvi-token: ABCDEFGHIJKLMNOP_QRSTUVWXYZ012345"}, 401},
      {"GET", {"x-korvi-token: wrong", right}, 401},
      {"POST", {right}, 405},
      {"HEAD", {right}, 405},
  };
  HttpClient client(port_);
  for (const auto& c : cases) {
    auto reply = client.call(HttpCall{c.method, "/status?check=1", c.headers, ""});
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.headers.size();
    // Checked field by field and not with expectEmptyAnswer, which demands a content-length of 0:
    // HTTP forbids that field on a 204.
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("content-type"), std::nullopt);
    EXPECT_EQ(reply.header("allow"),
              c.status == 405 ? std::optional<std::string>("GET") : std::nullopt);
    expectPolicyHeaders(reply);
  }
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, SecondServerOnATakenPortReportsTheBindFailureAndTheFirstServesOn) {
  std::vector<std::string> lines;
  // start() logs on the calling thread, so a plain vector will do. The sink refers to that vector
  // and is removed again before the test ends.
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  ExtractServerOptions options;
  options.port = port_;
  options.token = kToken;
  ExtractServer second(std::move(options));
  // Both servers ask for address reuse, but on Linux that does not let a second socket bind a port
  // on which another is listening.
  EXPECT_FALSE(second.start());
  base::setLogSinkForTesting({});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "[korvi] failed to bind port " + std::to_string(port_) + ": Address already in use");
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, BadFramingIsRefusedAndTheConnectionClosed) {
  struct Case {
    std::string name;
    std::string headers;
    long status;
  };
  // Each row makes the end of the body ambiguous or the head too large. Guessing an end could turn
  // body bytes into a request, so the only way on is to refuse and close.
  const std::vector<Case> cases = {
      {"length and chunked", "Content-Length: 12\r\nTransfer-Encoding: chunked\r\n", 400},
      {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 12\r\n", 400},
      {"two lengths", "Content-Length: 12\r\nContent-Length: 13\r\n", 400},
      {"length list", "Content-Length: 12, 13\r\n", 400},
      // The body's length is unknown unless chunked is the last coding.
      {"coding without chunked", "Transfer-Encoding: gzip\r\n", 400},
      {"coding without chunked and length", "Transfer-Encoding: gzip\r\nContent-Length: 12\r\n",
       400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", 400},
      {"head too long", "X-Filler: " + std::string(20'000, 'f') + "\r\nContent-Length: 12\r\n",
       431},
  };
  // 150 short fields come to far fewer bytes than the 20,000 of the long head above, so this row
  // is about their number and not their size.
  std::string manyFields;
  for (int i = 0; i < 150; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
  auto all = cases;
  all.push_back({"too many fields", manyFields + "Content-Length: 12\r\n", 431});
  for (const auto& c : all) {
    // A second request follows on the same connection; it must not be answered.
    auto exchange = testing::rawExchange(
        port_, rawPost(port_, c.headers, R"({"html":"f"})") +
                   rawPost(port_, "Content-Length: 12\r\n", R"({"html":"g"})"));
    auto replies = testing::parseResponses(exchange.received);
    // A second reply would mean that the server had picked a body length and read on into the
    // second request.
    ASSERT_EQ(replies.size(), 1U) << c.name;
    EXPECT_EQ(replies[0].status, c.status) << c.name;
    EXPECT_TRUE(exchange.closed) << c.name;
  }
  expectOnlyEventIsTheMarker();
}

TEST_F(ExtractServerTest, KeptAliveConnectionAnswersPipelinedRequestsInOrder) {
  std::string twice =
      rawPost(port_, "Content-Length: 14\r\n", R"({"html":"one"})") +
      rawPost(port_, "Content-Length: 14\r\nConnection: close\r\n", R"({"html":"two"})");
  // Both requests go out together, so the second may already sit in the connection's buffer when
  // the first is answered. readHead parses what is buffered before it reads the socket; otherwise
  // the second would wait for bytes that never come.
  auto exchange = testing::rawExchange(port_, twice);
  auto replies = testing::parseResponses(exchange.received);
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[1].status, 200);
  // The idle time a kept connection is granted (the head grace, 0.5 s) in whole seconds,
  // so a client does not send on one about to be closed; none on the closing answer.
  EXPECT_EQ(replies[0].header("keep-alive"), "timeout=0");
  EXPECT_EQ(replies[1].header("keep-alive"), std::nullopt);
  EXPECT_TRUE(exchange.closed);
  pumpUntil([&] { return seen_->pages.size() == 2; });
  EXPECT_EQ(seen_->pages[0].html, "one");
  EXPECT_EQ(seen_->pages[1].html, "two");
}

TEST_F(ExtractServerTest, PagesArriveInTheOrderTheyWereAccepted) {
  // Each request is sent after the previous one was answered, over four connections in
  // turn, so acceptance order is sending order even across connections.
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<HttpClient>(port_));
  constexpr int kPages = 40;
  for (int i = 0; i < kPages; ++i) {
    // The page is posted to the interface before its answer is written, so once a 200 is here, the
    // page is queued ahead of whatever is sent next.
    auto reply = clients[i % 4]->post(R"({"html":")" + std::to_string(i) + R"("})", kToken);
    ASSERT_EQ(reply.status, 200);
  }
  pumpUntil([&] { return seen_->pages.size() == kPages; });
  for (int i = 0; i < kPages; ++i) EXPECT_EQ(seen_->pages[i].html, std::to_string(i));
}

TEST_F(ExtractServerTest, ConcurrentClientsEachGetExactlyOneEventPerPage) {
  constexpr int kThreads = 16;
  constexpr int kEach = 10;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs; `accepted` is
    // shared and therefore atomic.
    threads.emplace_back([&, t] {
      HttpClient client(port_);
      for (int i = 0; i < kEach; ++i) {
        auto html = std::to_string(t) + "-" + std::to_string(i);
        if (client.post(R"({"html":")" + html + R"("})", kToken).status == 200) ++accepted;
      }
    });
  }
  // The interface loop is not pumped until all clients are done. That they finish at all shows
  // that answers do not depend on it; the 160 pages wait in its queue.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), kThreads * kEach);
  pumpUntil([&] { return seen_->pages.size() == kThreads * kEach; });
  std::set<std::string> distinct;
  for (const auto& page : seen_->pages) distinct.insert(page.html);
  // The texts are unique, as in "3-7" for thread 3 and request 7. With 160 pages received, 160
  // distinct ones mean that none was lost and none came twice.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(ExtractServerTest, ClientsBeyondTheConnectionLimitWaitAndAreServedWhenASlotFrees) {
  ExtractServerOptions options;
  options.maxConnections = 1;
  // headTimeout stays at its default of 10 s and caps this grace, which is still far more than the
  // 300 ms for which the slot must stay taken.
  options.headGrace = 30s;  // the idle client keeps its slot until it leaves
  startServer(std::move(options));
  // Has to connect before the other client, because connections are taken from the backlog in
  // turn. The second one still connects and sends, as the kernel completes that without the server
  // accepting it.
  auto idle = std::make_unique<testing::RawConnection>(port_);
  testing::RawConnection waiting(port_);
  ASSERT_TRUE(waiting.send(
      rawPost(port_, "Content-Length: 15\r\nConnection: close\r\n", R"({"html":"wait"})")));
  // The idle connection holds the only slot: nothing is answered meanwhile.
  EXPECT_EQ(waiting.readAll(300ms).received, "");
  // The server reads the end of the stream, ends that connection and lowers the count; the accept
  // loop, which looks again every 20 ms, then takes the waiting client.
  idle.reset();
  auto replies = testing::parseResponses(waiting.readAll(10s).received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 200);
}

class SlowClientTest : public ExtractServerTest {
 protected:
  // Does not call the base SetUp, so only this server is started. The head grace stays at 500 ms,
  // but the 300 ms timeout caps it, so heads and idle connections both get 300 ms.
  void SetUp() override {
    ExtractServerOptions options;
    options.headTimeout = 300ms;
    options.bodyTimeout = 300ms;
    startServer(std::move(options));
  }
};

TEST_F(SlowClientTest, SilentClientIsClosed) {
  auto exchange = testing::rawExchange(port_, "");
  EXPECT_TRUE(exchange.closed);
  // A timeout counts as a client that left, so the server closes without an error answer.
  EXPECT_EQ(exchange.received, "");
}

TEST_F(SlowClientTest, HeadOrBodySentAByteAtATimeIsClosedUnanswered) {
  std::string head = rawPost(port_, "Content-Length: 12\r\n", "");
  // At 100 ms a byte about three bytes fit into 300 ms. The body row sends its head at once and
  // then needs over a second for 12 bytes; its deadline is set once for the whole body, so bytes
  // that keep coming do not extend it.
  for (const auto& [name, bytes, skip] :
       std::vector<std::tuple<std::string, std::string, std::size_t>>{
           {"head", head + R"({"html":"s"})", 0},
           {"body", head + R"({"html":"s"})", head.size()}}) {
    // The part before `skip` goes at once; the rest drips at 100 ms a byte.
    auto exchange = testing::dripExchange(port_, bytes, 100ms, skip);
    EXPECT_TRUE(exchange.closed) << name;
    EXPECT_EQ(exchange.received, "") << name;
  }
  expectOnlyEventIsTheMarker();
}

TEST_F(SlowClientTest, IdleKeptAliveConnectionIsClosedAfterItsAnswer) {
  auto exchange =
      testing::rawExchange(port_, rawPost(port_, "Content-Length: 12\r\n", R"({"html":"k"})"));
  // Once the answer is sent, the wait for the next head is under the same 300 ms limit as the
  // first.
  EXPECT_TRUE(exchange.closed);
  auto replies = testing::parseResponses(exchange.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 200);
}

// The head deadline grows with the bytes received: a head that trickles in is cut off
// after about the grace period, long before the head timeout, and so frees its slot.
class TricklingHeadTest : public ExtractServerTest {
 protected:
  void SetUp() override {
    ExtractServerOptions options;
    // With these values a head of n bytes has 200 ms plus n ms, up to 30 s, so a cut-off long
    // before 30 s can only come from the rate.
    options.headGrace = 200ms;
    options.headTimePerByte = 1ms;
    options.headTimeout = 30s;
    options.maxConnections = 2;
    startServer(std::move(options));
  }
};

TEST_F(TricklingHeadTest, HeadSentAByteAtATimeIsCutOffByItsRateNotByTheHeadTimeout) {
  auto started = std::chrono::steady_clock::now();
  // A byte every 50 ms earns only 1 ms more, so the time is used up after about 200 ms, with some
  // four or five bytes received.
  auto exchange = testing::dripExchange(port_, rawPost(port_, "Content-Length: 12\r\n", ""), 50ms);
  EXPECT_TRUE(exchange.closed);
  EXPECT_EQ(exchange.received, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(TricklingHeadTest, LargeHeadSentAtOnceIsRead) {
  // 15,000 filler bytes are within the head limit that the 20,000 of the framing test exceed. They
  // also add 15 s to the deadline, so a large head gains time as it arrives.
  auto exchange =
      testing::rawExchange(port_, rawPost(port_,
                                          "X-Filler: " + std::string(15'000, 'f') +
                                              "\r\nContent-Length: 12\r\nConnection: close\r\n",
                                          R"({"html":"l"})"));
  auto replies = testing::parseResponses(exchange.received);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].status, 200);
}

TEST_F(TricklingHeadTest, PageIsServedWhileTricklingClientsKeepTakingEverySlot) {
  // Four clients for two slots, each dribbling a head and connecting again when cut off.
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 4; ++i) {
    slow.emplace_back([&] {
      // At 20 ms a byte each attempt lasts a little over 200 ms once it has a slot, after which
      // the client queues up again.
      while (!stop)
        testing::dripExchange(port_, rawPost(port_, "X-Slow: " + std::string(200, 's'), ""), 20ms);
    });
  }
  // Gives the slow clients time to fill both slots, so the request below has to queue behind them.
  std::this_thread::sleep_for(500ms);
  HttpClient client(port_);
  auto started = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT: returning before the joins below would destroy running threads, which
  // ends the program.
  EXPECT_EQ(client.post(R"({"html":"through"})", kToken).status, 200);
  // Held back only until a trickling client is cut off, never for the head timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  stop = true;
  for (auto& thread : slow) thread.join();
}

// Sets environment variables for one test and restores them after.
class ScopedEnv {
 public:
  // The name is kept as a pointer and must outlive the object; the tests pass literals. The
  // environment belongs to the whole process, and the launch job reads it on a pool worker, so a
  // launch test has to see that job finish before its ScopedEnv goes.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied at once, since setenv may invalidate the pointer that getenv returned. An empty
    // optional means the variable was not set, which is restored differently from an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ExtractPortTest, VariableMovesThePortAndBadValuesKeepTheDefault) {
  // The whole text must be digits: a trailing "ab", a minus sign or a leading space is refused.
  // 65536 parses as a number and falls to the range check, as does 0.
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"", 11420},      {"18000", 18000}, {"65535", 65535}, {"0", 11420},
      {"65536", 11420}, {"12ab", 11420},  {"-5", 11420},    {" 80", 11420},
  };
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  for (const auto& [value, port] : cases) {
    ScopedEnv env("KORVI_EXTRACT_PORT", value);
    EXPECT_EQ(extractPortFromEnvironment(), port) << value;
  }
  base::setLogSinkForTesting({});
  // Five of the eight values are bad. The empty one is treated as not set and gives the default
  // without a message, so the first line logged is the one for "0".
  EXPECT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], "[korvi] ignoring KORVI_EXTRACT_PORT=0: not a port number; using 11420");
}

class LaunchTest : public ::testing::Test {
 protected:
  base::TempDir dir_{"korvi-launch"};
  // Refers into dir_, which must therefore be declared before it.
  const std::filesystem::path& home_ = dir_.path();
};

TEST_F(LaunchTest, StartsOnTheVariablesPortWithTheTokenItStoredOnFirstStart) {
  // Puts the token file under the temporary directory, so the test neither reads nor replaces the
  // token of the user who runs it.
  ScopedEnv config("XDG_CONFIG_HOME", home_.string());
  auto port = testing::freeLoopbackPort();
  ScopedEnv portVariable("KORVI_EXTRACT_PORT", std::to_string(port));
  // The callback refers to it, so it is declared before the endpoint and outlives it when the test
  // ends.
  std::vector<base::ExtractPayload> pages;
  auto endpoint = launchExtractEndpoint(
      [&](const base::ExtractPayload& page) { pages.push_back(page); }, [] {});

  // The token file exists once the pool job has run; the server binds right after.
  auto tokenFile = home_ / "com.korvi.app" / "extract-token";
  std::optional<HttpReply> reply;
  // Tries for at least 2 s, 200 times 10 ms. The token file is there before the server listens, so
  // a try can find the token and still fail to connect; that throws and is repeated.
  for (int attempt = 0; attempt < 200 && !reply; ++attempt) {
    try {
      std::ifstream in(tokenFile);
      std::string token;
      if (in >> token) reply = HttpClient(port).post(R"({"html":"launched"})", token);
    } catch (const std::runtime_error&) {
      // Not listening yet.
    }
    if (!reply) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  pumpUntil([&] { return !pages.empty(); });
  EXPECT_EQ(pages[0].html, "launched");
}

// Waits on the interface loop until the endpoint reports a state other than starting.
base::ExtractEndpointStatus settledStatus(ExtractEndpoint& endpoint) {
  using State = base::ExtractEndpointStatus::State;
  int changes = 0;
  // The status may already be set by the worker, but its notification is posted to the interface
  // loop and stays queued until that loop is pumped. Subscribing first thus catches it, provided
  // the caller has not pumped the loop since the launch.
  auto subscription = endpoint.subscribe([&] { ++changes; });
  pumpUntil([&] { return endpoint.status().state != State::kStarting && changes > 0; });
  return endpoint.status();
}

TEST_F(LaunchTest, ReportsWhereItListensAndANewTokenRefusesTheOldOneAtOnce) {
  using State = base::ExtractEndpointStatus::State;
  ScopedEnv config("XDG_CONFIG_HOME", home_.string());
  auto port = testing::freeLoopbackPort();
  ScopedEnv portVariable("KORVI_EXTRACT_PORT", std::to_string(port));
  auto endpoint = launchExtractEndpoint([](const base::ExtractPayload&) {}, [] {});
  EXPECT_EQ(settledStatus(*endpoint), (base::ExtractEndpointStatus{State::kListening, port, {}}));

  auto tokenFile = home_ / "com.korvi.app" / "extract-token";
  const std::string old = endpoint->token();
  std::string stored;
  std::ifstream(tokenFile) >> stored;
  EXPECT_EQ(old, stored);
  HttpClient client(port);
  EXPECT_EQ(client.call(HttpCall{"GET", "/status", {"x-korvi-token: " + old}, ""}).status, 204);

  // The new token is stored by a worker, then given to the endpoint and the running server before
  // this returns, so the very next request is judged by it.
  const std::string fresh = base::runUntilComplete(endpoint->newToken());
  EXPECT_NE(fresh, old);
  EXPECT_EQ(endpoint->token(), fresh);
  // The same client is used on purpose: the server takes a copy of the token for each request, so
  // a connection opened under the old token gains nothing from it.
  EXPECT_EQ(client.call(HttpCall{"GET", "/status", {"x-korvi-token: " + old}, ""}).status, 401);
  EXPECT_EQ(client.post(R"({"html":"x"})", old).status, 401);
  EXPECT_EQ(client.call(HttpCall{"GET", "/status", {"x-korvi-token: " + fresh}, ""}).status, 204);
  std::ifstream(tokenFile) >> stored;
  EXPECT_EQ(stored, fresh);
  // Compared for equality, so any right for the group or others would fail, also after the file
  // was replaced.
  EXPECT_EQ(std::filesystem::status(tokenFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LaunchTest, APortHeldByAnotherProgramIsReportedAndTheTokenStillServes) {
  using State = base::ExtractEndpointStatus::State;
  ScopedEnv config("XDG_CONFIG_HOME", home_.string());
  // Any listener would do to hold the port; a second server is the one at hand and finds a free
  // port by itself.
  ExtractServerOptions holderOptions;
  holderOptions.port = 0;
  holderOptions.token = kToken;
  ExtractServer holder(std::move(holderOptions));
  ASSERT_TRUE(holder.start());
  ScopedEnv portVariable("KORVI_EXTRACT_PORT", std::to_string(holder.port()));
  // Swallows the expected bind message. The sink stays until the status has settled, because the
  // worker logs before it reports.
  base::setLogSinkForTesting([](std::string_view) {});
  auto endpoint = launchExtractEndpoint([](const base::ExtractPayload&) {}, [] {});
  auto status = settledStatus(*endpoint);
  base::setLogSinkForTesting({});
  EXPECT_EQ(status.state, State::kPortTaken);
  EXPECT_EQ(status.port, holder.port());
  EXPECT_FALSE(status.error.empty());
  // started() is called with the token but without a server, so the interface can still show it.
  EXPECT_TRUE(isExtractTokenForm(endpoint->token()));
  // Works without a server: newToken stores and returns the token and skips handing it to one.
  const std::string fresh = base::runUntilComplete(endpoint->newToken());
  EXPECT_EQ(endpoint->token(), fresh);
}

TEST_F(LaunchTest, UnusableTokenFileStopsTheEndpointWithAMessage) {
  ScopedEnv config("XDG_CONFIG_HOME", home_.string());
  std::filesystem::create_directories(home_ / "com.korvi.app");
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // launch job reads it.
  std::ofstream(home_ / "com.korvi.app" / "extract-token") << "not-a-token";
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) {
    // The message is logged on a pool worker while this thread waits, hence the lock and the
    // condition variable.
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    logged.notify_all();
  });
  // The port variable is left alone because the token is read before a server is made, so nothing
  // is bound here.
  auto endpoint = launchExtractEndpoint([](const base::ExtractPayload&) {}, [] {});
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a line logged before the wait began. Waiting this way leaves the
    // interface loop unpumped, so the notification that settledStatus needs is still queued.
    logged.wait_for(lock, 20s, [&] { return !lines.empty(); });
  }
  base::setLogSinkForTesting({});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("[korvi] extract endpoint not started: the extract token in ", 0), 0U)
      << lines[0];
  // The message names the file but must not quote what is in it, since that may be a damaged copy
  // of a real token.
  EXPECT_EQ(lines[0].find("not-a-token"), std::string::npos);

  const auto status = settledStatus(*endpoint);
  EXPECT_EQ(status.state, base::ExtractEndpointStatus::State::kFailed);
  EXPECT_EQ("[korvi] extract endpoint not started: " + status.error, lines[0]);
  // The status and token() both report the stored reason, so the interface gets an error and never
  // an empty token.
  EXPECT_THROW(endpoint->token(), std::runtime_error);
}

}  // namespace
}  // namespace platform
