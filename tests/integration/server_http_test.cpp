// The HTTP surface of the running server over its Unix socket: exact bytes of the fixed answers,
// the page under several mount prefixes, the router's own answers, and connection handling
// (pipelining, refused heads, peers that go away, many clients at once).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/shared_server.hpp"

namespace {

using velk::test::http_request;
using velk::test::ServerProcess;
using velk::test::TempDir;
using velk::test::UnixHttpClient;

constexpr std::string_view kHealth = R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})";
// Compared byte for byte, so the indentation and the final newline are part of the expected
// answer.
constexpr std::string_view kManifest =
    "{\n  \"protocol\": \"ui\",\n  \"name\": \"velk_embedder\",\n  \"title\": \"Velk Embedder UI\",\n"
    "  \"version\": \"0.1.0\",\n  \"description\": \"Web dashboard frontend for the Velk Embedder "
    "service.\",\n"
    "  \"socket\": \"ui\"\n}\n";

// The tests reach the same server through the inherited socket_. Without the check at the end of
// each, a server brought down by one test would first show up as a failure in a later one.
class ServerHttpTest : public velk::test::SharedServerTest {
 protected:
  // Each test checks at its end that the server is still serving.
  void TearDown() override { EXPECT_EQ(http_request(socket_, "GET", "/health").status, 200u); }
};

TEST_F(ServerHttpTest, FixedAnswersAreExact) {
  struct Case {
    std::string target;
    std::string_view body;
  };
  // The third case shows that the query string plays no part in choosing the route.
  for (const Case& c : {Case{"/health", kHealth}, Case{"/.well-known/velkservice.json", kManifest},
                        Case{"/health?x=1", kHealth}}) {
    SCOPED_TRACE(c.target);
    const auto answer = http_request(socket_, "GET", c.target);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(answer.header("content-length"), std::to_string(c.body.size()));
    EXPECT_TRUE(answer.header("date").has_value());
    // Nothing beyond the handler's header and the two the connection adds.
    EXPECT_EQ(answer.headers.size(), 3u);
  }
}

// The prefix header decides the base path: slashes at its end are dropped, the rest is
// HTML-escaped, and the page adds one "/" of its own.
TEST_F(ServerHttpTest, PageCarriesTheEscapedBasePathTwice) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;  // what appears before "/" at both insertion points
  };
  // "/apps/embedder/" loses its last slash, and "///" shrinks to nothing, which leaves "/" in the
  // page. A prefix without a leading slash is not given one, and of two headers the first wins.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"x-forwarded-prefix", "/apps/embedder/"}}, "/apps/embedder"},
      {{{"x-forwarded-prefix", "///"}}, ""},
      {{{"x-forwarded-prefix", "a<b>\"c'"}}, "a&lt;b&gt;&quot;c&#x27;"},
      {{{"x-forwarded-prefix", "/first"}, {"x-forwarded-prefix", "/second"}}, "/first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto answer = http_request(socket_, "GET", "/?anything", c.headers);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
    // The page depends on a request header, so a stored copy could carry the base path of another
    // mount.
    EXPECT_FALSE(answer.header("cache-control").has_value());
    EXPECT_NE(answer.body.find("<base href=\"" + c.expected + "/\">"), std::string::npos);
    EXPECT_NE(answer.body.find("<script>var BASE_PATH = \"" + c.expected + "/\";</script>"),
              std::string::npos);
    // A placeholder still in the page would mean an insertion point that was not filled.
    EXPECT_EQ(answer.body.find("{{BASE_PATH}}"), std::string::npos);
    // The length has to be that of the page after the prefix is put in, which differs from case to
    // case.
    EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
  }
}

// Asset names are matched exactly after percent-decoding: "%2E" finds the file, while other letter
// case, a ".." step or an added slash gives an empty 404.
TEST_F(ServerHttpTest, AssetsAndRouterAnswers) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    // In this field and the next, nullopt demands that the header be absent. In `length`, nullopt
    // only skips the check, as for files whose size is not fixed here.
    std::optional<std::string> content_type;
    std::optional<std::string> cache_control;
    std::optional<std::size_t> length;
  };
  const std::string day = "public, max-age=86400";
  const std::vector<Case> cases = {
      {"GET", "/css/bootstrap.min.css", 200, "text/css", day, 232803},
      {"GET", "/fonts/bootstrap-icons.woff2?e34853135f9e39acf64315236852cd5a", 200, "font/woff2", day,
       134044},
      {"GET", "/fonts/bootstrap-icons.woff", 200, "application/font-woff", day, 180288},
      {"GET", "/fonts/bootstrap-icons-page.woff2", 200, "font/woff2", day, std::nullopt},  // built
      {"GET", "/css/bootstrap-icons-page.css", 200, "text/css", day, std::nullopt},        // built
      {"GET", "/js/unpoly.min.js", 200, "text/javascript", day, 174718},
      {"GET", "/favicon.svg", 200, "image/svg+xml", std::nullopt, 477},
      {"GET", "/css/dashboard%2Ecss", 200, "text/css", day, std::nullopt},  // decoded capture
      {"GET", "/css/fonts/bootstrap-icons.woff2", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/css/BOOTSTRAP.MIN.CSS", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/js/../favicon.svg", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/css/", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/health/", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/index.html", 404, std::nullopt, std::nullopt, 0},
      {"HEAD", "/nowhere", 404, std::nullopt, std::nullopt, 0},
      {"GET", "/css/%FF", 400, "text/plain; charset=utf-8", std::nullopt, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto answer = http_request(socket_, c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-type"), c.content_type);
    EXPECT_EQ(answer.header("cache-control"), c.cache_control);
    if (c.length) {
      EXPECT_EQ(answer.body.size(), *c.length);
    }
  }
  // The byte FF cannot occur in UTF-8, so decoding the path fails before a file is looked up. The
  // text is the 36 bytes expected in the table.
  EXPECT_EQ(http_request(socket_, "GET", "/css/%FF").body, "Invalid URL: Invalid UTF-8 in `path`");
}

TEST_F(ServerHttpTest, OtherMethodsOnKnownPathsAre405) {
  // BREW is not a standard method, yet it must get the same 405 as the others and not be refused
  // as a malformed request.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    for (const char* target : {"/health", "/css/dashboard.css", "/"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      const auto answer = http_request(socket_, method, target);
      EXPECT_EQ(answer.status, 405u);
      EXPECT_EQ(answer.header("allow"), "GET,HEAD");
      EXPECT_EQ(answer.header("content-length"), "0");
      EXPECT_FALSE(answer.header("content-type").has_value());
    }
  }
}

TEST_F(ServerHttpTest, HeadSendsGetHeadersWithoutBody) {
  // One connection carries all the requests, so stray body bytes after a HEAD answer would upset
  // the next answer read.
  UnixHttpClient client(socket_);
  for (const char* target : {"/css/dashboard.css", "/", "/health"}) {
    SCOPED_TRACE(target);
    const auto get = client.request("GET", target);
    const auto head = client.request("HEAD", target);
    EXPECT_EQ(head.status, get.status);
    // HEAD announces the size of the body that GET would send, although none follows.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("cache-control"), get.header("cache-control"));
    EXPECT_TRUE(head.body.empty());
  }
  // Had the HEAD answers carried bodies, this answer would be read out of those bytes.
  EXPECT_EQ(client.request("GET", "/health").body, kHealth);
}

TEST_F(ServerHttpTest, PipelinedRequestsAreAnsweredInOrderAndBodiesDiscarded) {
  UnixHttpClient client(socket_);
  // All five requests go out before any answer is read. The GET after the POST starts right behind
  // its 11 body bytes, so discarding one byte too many or too few would garble it. "Chunked" is
  // capitalised because coding names ignore case.
  client.send(
      "GET /health HTTP/1.1\r\nhost: a\r\n\r\n"
      "POST /health HTTP/1.1\r\nhost: a\r\ncontent-length: 11\r\n\r\nhello world"
      "GET /nope HTTP/1.1\r\nhost: a\r\n\r\n"
      "PUT /health HTTP/1.1\r\nhost: a\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "GET /.well-known/velkservice.json HTTP/1.1\r\nhost: a\r\n\r\n");
  // The 405s must leave the connection usable: their bodies are skipped and the requests behind
  // them still get answers.
  const std::vector<unsigned> expected = {200, 405, 404, 405, 200};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto answer = client.read_answer();
    // Stops at the first missing answer, since the later ones would have nothing to be read from.
    ASSERT_TRUE(answer) << "answer " << i;
    EXPECT_EQ(answer->status, expected[i]) << "answer " << i;
    if (i == 4) {
      EXPECT_EQ(answer->body, kManifest);
    }
  }
}

TEST_F(ServerHttpTest, ConnectionCloseIsHonoured) {
  struct Case {
    std::string request;
    std::optional<std::string> connection_header;
    bool stays_open;
  };
  // HTTP/1.1 keeps a connection open unless told to close, and HTTP/1.0 closes it unless
  // keep-alive is asked for. The answer names the choice only where the request did.
  const std::vector<Case> cases = {
      {"GET /health HTTP/1.1\r\nconnection: close\r\n\r\n", "close", false},
      {"GET /health HTTP/1.0\r\n\r\n", std::nullopt, false},
      {"GET /health HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", "keep-alive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    UnixHttpClient client(socket_);
    client.send(c.request);
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, kHealth);
    EXPECT_EQ(answer->header("connection"), c.connection_header);
    if (c.stays_open) {
      // A second request on the same connection proves that it was kept open.
      EXPECT_EQ(client.request("GET", "/health").status, 200u);
    } else {
      EXPECT_TRUE(client.closed_by_peer());
    }
  }
}

// A head that cannot be accepted leaves no reliable place where the next request starts, so the
// connection must end after the error answer.
TEST_F(ServerHttpTest, RefusedHeadsGetAnErrorThenClose) {
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
  };
  // The oversized head has 500000 bytes in one header and gets its own status, 431. Together with
  // the 400000 accepted at the end of the test, this places the limit between the two.
  std::vector<Case> cases = {
      {"garbage", "\x16\x03\x01 not http at all\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"head too large", "GET / HTTP/1.1\r\nx-big: " + std::string(500000, 'a') + "\r\n\r\n", 431},
  };
  // A transfer coding other than exactly "chunked" leaves the body's end unknown: read on, the
  // body (here a request of its own) would be served as the next request. Each coding is sent
  // with that body and with a well-formed chunked one, so that the refusal cannot come from the
  // chunked framing alone: with "0\r\n\r\n", a coding let through would get the route's 405.
  const std::pair<std::string, std::string> bodies[] = {
      {"a request of its own", "GET /health HTTP/1.1\r\n\r\n"},
      {"a well-formed chunked body", "0\r\n\r\n"},
  };
  // The last two entries spread the coding over two header lines, which together form one list.
  // Even "chunked" given twice is refused.
  for (const std::string coding :
       {"transfer-encoding: chunked, identity", "transfer-encoding: identity",
        "transfer-encoding: gzip, chunked", "transfer-encoding: gzip\r\ntransfer-encoding: chunked",
        "transfer-encoding: chunked\r\ntransfer-encoding: chunked"}) {
    // Five codings with two bodies each add ten cases to the four above.
    for (const auto& [body_name, body] : bodies) {
      cases.push_back(
          {coding + " with " + body_name, "POST /health HTTP/1.1\r\n" + coding + "\r\n\r\n" + body, 400});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a connection of its own, because a refusal closes it.
    UnixHttpClient client(socket_);
    client.send(c.bytes);
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // A request let through keeps its connection open, and waiting for the close would hang.
    if (answer->status != c.status) continue;
    EXPECT_TRUE(answer->body.empty());
    EXPECT_TRUE(client.closed_by_peer());
  }
  // A head just under the limit is still read and answered.
  EXPECT_EQ(http_request(socket_, "GET", "/health", {{"x-big", std::string(400000, 'a')}}).status, 200u);
}

TEST_F(ServerHttpTest, PeersThatGoAwayDoNotDisturbOthers) {
  // A truncated request, then gone.
  {
    // The client is destroyed at the end of the block, so the server sees the stream end in the
    // middle of a header.
    UnixHttpClient client(socket_);
    client.send("GET /health HTTP/1.1\r\nhost:");
  }
  // Large answers requested and the connection dropped while they are written.
  for (int i = 0; i < 20; ++i) {
    UnixHttpClient client(socket_);
    // The two files come to more than 400000 bytes, of which the client takes at most 100 before
    // it closes.
    client.send("GET /css/bootstrap.min.css HTTP/1.1\r\n\r\nGET /js/unpoly.min.js HTTP/1.1\r\n\r\n");
    char some[100];
    // Waits until the first bytes arrive, so that the close falls after the server has begun to
    // answer.
    client.socket().read_some(boost::asio::buffer(some));
  }
  // An idle keep-alive connection is no obstacle for a second one.
  UnixHttpClient idle(socket_);
  // The idle client is still in scope here, so its connection stays open while the second one is
  // served.
  EXPECT_EQ(http_request(socket_, "GET", "/health").body, kHealth);
}

TEST_F(ServerHttpTest, ManyConcurrentKeepAliveClients) {
  constexpr int kClients = 200;
  constexpr int kRequestsEach = 5;
  std::vector<std::unique_ptr<UnixHttpClient>> clients;
  // All 200 connections are open before the first request is sent.
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<UnixHttpClient>(socket_));
  // Atomic, because all eight threads add to it.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes clients t, t + 8, t + 16 and so on: thread 3 has 3, 11, up to 195, which
      // makes 25 each. No client is used by two threads, so the clients need no lock.
      for (int i = t; i < kClients; i += 8) {
        for (int r = 0; r < kRequestsEach; ++r) {
          // Each connection alternates between the two targets, and neighbouring clients start
          // with different ones. Client 3 asks for /health first, then the style sheet. An answer
          // that reached the wrong connection could thus show up as a wrong health body.
          const bool page = (i + r) % 2 == 0;
          const auto answer = clients[i]->request("GET", page ? "/css/dashboard.css" : "/health");
          if (answer.status == 200 && (page || answer.body == kHealth)) ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every one of the 1000 requests has to succeed; a single bad answer makes the count fall short.
  EXPECT_EQ(good.load(), kClients * kRequestsEach);
}

// Runs a server of its own, as the variable has to be in the environment when the process starts.
TEST(ServerBasePathEnvTest, VariableAppliesOnlyWithoutAUsableHeader) {
  TempDir dir;
  ServerProcess server(
      dir.path(),
      {.env = {{"VELK_EMBEDDER_UI_BASE_PATH", "/ui/"}}, .max_open_files = {}, .soft_open_files = {}});
  const auto socket = server.default_socket_path();
  ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  // Without the header the variable applies, with its last slash dropped as for a header. An empty
  // header still counts as usable and puts the page at the root, so it is not the same as no
  // header.
  const std::vector<Case> cases = {
      {{}, "/ui"},
      {{{"x-forwarded-prefix", ""}}, ""},
      {{{"x-forwarded-prefix", "apps"}}, "apps"},
      {{{"x-forwarded-prefix", "/caf\xC3\xA9"}}, "/ui"},  // not visible ASCII: passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto answer = http_request(socket, "GET", "/", c.headers);
    EXPECT_NE(answer.body.find("<base href=\"" + c.expected + "/\">"), std::string::npos);
  }
}

}  // namespace
