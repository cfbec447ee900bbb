// /daemon-status against a daemon stand-in on a loopback port: answers handed on, broken answers,
// redirects, and a daemon that is not there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "integration/support/fake_daemon.hpp"
#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "support/silent_daemon.hpp"

namespace {

using velk::test::FakeDaemon;
using velk::test::http_request;
using velk::test::ServerProcess;
using velk::test::SilentDaemon;
using velk::test::TempDir;

constexpr std::string_view kUnreachable = R"({"phase":"daemon_unreachable","status":"unavailable"})";
constexpr std::string_view kInvalid = R"({"error":"invalid response from daemon"})";

std::string json_answer(unsigned status, std::string_view body) {
  return FakeDaemon::response(status, "X", body, "content-type: application/json\r\n");
}

class DaemonStatusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = std::make_unique<FakeDaemon>([](const std::string&) { return std::string(); });
    dir_ = std::make_unique<TempDir>();
    ServerProcess::Options options;
    options.env["VELK_EMBEDDERD_PORT"] = std::to_string(daemon_->port());
    server_ = std::make_unique<ServerProcess>(dir_->path(), options);
    socket_ = server_->default_socket_path();
    ASSERT_TRUE(server_->wait_listening(socket_)) << server_->stderr_text();
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
    daemon_.reset();
  }

  static velk::test::HttpAnswer probe() { return http_request(socket_, "GET", "/daemon-status"); }

  static inline std::unique_ptr<FakeDaemon> daemon_;
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<ServerProcess> server_;
  static inline std::string socket_;
};

TEST_F(DaemonStatusTest, SendsExactlyTheSpecifiedRequest) {
  daemon_->set_responder([](const std::string&) { return json_answer(200, "{}"); });
  EXPECT_EQ(probe().status, 200u);
  const auto requests = daemon_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET /health HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(daemon_->port()) +
                             "\r\naccept: */*\r\n\r\n");
}

TEST_F(DaemonStatusTest, AnswersAreHandedOnOrRefused) {
  struct Case {
    std::string name;
    std::string daemon_answer;
    unsigned status;
    std::string_view body;
  };
  const std::vector<Case> cases = {
      {"object, keys reordered",
       json_answer(200, R"({"version":"1.2", "status":"ok","n":{"b":1,"a":[1, 2.5]}})"), 200,
       R"({"n":{"a":[1,2.5],"b":1},"status":"ok","version":"1.2"})"},
      {"error status kept", json_answer(500, R"({"error": "boom"})"), 500, R"({"error":"boom"})"},
      {"repeated key keeps the last", json_answer(200, R"({"a":1,"a":2})"), 200, R"({"a":2})"},
      {"scalar with trailing whitespace", json_answer(200, "true \r\n\t"), 200, "true"},
      {"content type not looked at", FakeDaemon::response(200, "OK", "[1]", "content-type: text/plain\r\n"),
       200, "[1]"},
      {"chunked body",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n", 200,
       R"({"a":1})"},
      {"body until close", "HTTP/1.1 200 OK\r\n\r\n{\"k\": null}", 200, R"({"k":null})"},
      {"plain text", FakeDaemon::response(200, "OK", "all good"), 502, kInvalid},
      {"empty 204", "HTTP/1.1 204 No Content\r\n\r\n", 502, kInvalid},
      {"trailing garbage", json_answer(200, "{} x"), 502, kInvalid},
      {"truncated body", "HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{\"a\":", 502, kInvalid},
      {"300 is not followed", FakeDaemon::response(300, "Multiple", "{}", "location: /other\r\n"), 300, "{}"},
      {"redirect without location", FakeDaemon::response(302, "Found", "[]"), 302, "[]"},
      {"NUL byte then more", json_answer(200, std::string_view("{\"a\":1}\0junk", 13)), 502, kInvalid},
      {"NUL byte alone after the value", json_answer(200, std::string_view("[]\0", 3)), 502, kInvalid},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\n" + json_answer(200, R"({"b":2})"), 200,
       R"({"b":2})"},
      {"two interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nlink: </x>\r\n\r\n" + json_answer(404, "[]"),
       404, "[]"},
      {"interim answer and nothing after it", "HTTP/1.1 100 Continue\r\n\r\n", 503, kUnreachable},
      {"closed without answer", "", 503, kUnreachable},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 503, kUnreachable},
      {"status under 100", "HTTP/1.1 071 X\r\ncontent-length: 2\r\n\r\n{}", 503, kUnreachable},
      {"status 000", "HTTP/1.1 000 X\r\ncontent-length: 2\r\n\r\n{}", 503, kUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->set_responder([&](const std::string&) { return c.daemon_answer; });
    const auto answer = probe();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("content-type"), "application/json");
  }
}

TEST_F(DaemonStatusTest, RedirectsAreFollowedUpToTen) {
  const std::string port = std::to_string(daemon_->port());
  // /health -> /r/1 -> ... -> /r/<hops>, each hop in a different form of Location; the last
  // answers with JSON.
  auto chain = [port](int hops) {
    return [port, hops](const std::string& target) {
      int at = target == "/health" ? 0 : std::stoi(target.substr(3));
      if (at == hops) return json_answer(200, R"({"hops":)" + std::to_string(hops) + "}");
      const std::string next = std::to_string(at + 1);
      const std::string forms[] = {"/r/" + next, "http://127.0.0.1:" + port + "/r/" + next, "../r/" + next};
      const unsigned codes[] = {301, 302, 303, 307, 308};
      return FakeDaemon::response(codes[at % 5], "Moved", "", "location: " + forms[at % 3] + "\r\n");
    };
  };
  daemon_->set_responder(chain(10));
  auto answer = probe();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"hops":10})");
  const auto requests = daemon_->requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests[3].substr(0, requests[3].find("\r\n")), "GET /r/3 HTTP/1.1");

  daemon_->set_responder(chain(11));
  answer = probe();
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(answer.body, kUnreachable);

  // Only plain HTTP to a loopback host is followed; "localhost" in any case counts as one, and so
  // does every address in 127/8 (a second stand-in listens on 127.0.0.2). The refused ones name
  // a port where a stand-in answers, so that following them would be seen.
  FakeDaemon other_loopback([](const std::string&) { return std::string(); }, 0x7f000002);
  const std::string other_port = std::to_string(other_loopback.port());
  struct Case {
    std::string location;
    unsigned status;
  };
  for (const Case& c :
       {Case{"https://127.0.0.1/", 503}, Case{"https://127.0.0.1:" + port + "/r/1", 503},
        Case{"ftp://127.0.0.1:" + port + "/r/1", 503}, Case{"http://192.0.2.1:" + port + "/r/1", 503},
        Case{"http://example.com:" + port + "/r/1", 503}, Case{"http://[::2]:" + port + "/", 503},
        Case{"http://LocalHost:" + port + "/r/1", 200}, Case{"http://127.0.0.1:" + port + "/r/1", 200},
        Case{"http://127.0.0.2:" + other_port + "/r/1", 200},
        Case{"http://127.9.9.9:" + port + "/r/1", 503 /* loopback, but nothing listens */}}) {
    SCOPED_TRACE(c.location);
    const auto respond = [&](const std::string& target) {
      if (target == "/r/1") return json_answer(200, "{}");
      return FakeDaemon::response(302, "Found", "", "location: " + c.location + "\r\n");
    };
    daemon_->set_responder(respond);
    other_loopback.set_responder(respond);
    EXPECT_EQ(probe().status, c.status);
    EXPECT_EQ(daemon_->requests().size() + other_loopback.requests().size(), c.status == 200 ? 2u : 1u);
  }
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(DaemonStatusUnreachableTest, NoDaemonGives503AndHealthStaysUp) {
  for (const std::string& port : {std::to_string(closed_port()), std::string("0"), std::string("+000")}) {
    SCOPED_TRACE(port);
    TempDir dir;
    ServerProcess::Options options;
    options.env["VELK_EMBEDDERD_PORT"] = port;
    ServerProcess server(dir.path(), options);
    const auto socket = server.default_socket_path();
    ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text();
    const auto answer = http_request(socket, "GET", "/daemon-status");
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, kUnreachable);
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(http_request(socket, "GET", "/health").status, 200u);
  }
}

// A server whose daemon accepts probes and answers only when told to.
class DaemonStatusSilentDaemonTest : public testing::Test {
 protected:
  static ServerProcess::Options probing(const SilentDaemon& daemon) {
    ServerProcess::Options options;
    options.env["VELK_EMBEDDERD_PORT"] = std::to_string(daemon.port());
    return options;
  }
  void SetUp() override { ASSERT_TRUE(server.wait_listening(socket)) << server.stderr_text(); }

  SilentDaemon daemon;
  TempDir dir;
  ServerProcess server{dir.path(), probing(daemon)};
  const std::string socket = server.default_socket_path();
};

TEST_F(DaemonStatusSilentDaemonTest, AbandonedProbesReleaseTheirDescriptors) {
  constexpr std::size_t kProbes = 100;
  const auto idle_descriptors = server.open_descriptors();

  {
    std::vector<std::unique_ptr<velk::test::UnixHttpClient>> clients;
    for (std::size_t i = 0; i < kProbes; ++i) {
      clients.push_back(std::make_unique<velk::test::UnixHttpClient>(socket));
      clients.back()->send("GET /daemon-status HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    daemon.hold(kProbes);  // every probe is waiting on the daemon now
  }                        // every client goes away

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (daemon.closed_by_server() < kProbes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(daemon.closed_by_server(), kProbes);
  // The first probe on each event loop sets up that loop's resolver, which keeps a few
  // descriptors of its own; nothing else stays (a leak would keep two per probe). The server
  // closes the clients' sockets on its own schedule, so the count is given time to settle.
  const std::size_t settled = idle_descriptors + 6;
  while (server.open_descriptors() > settled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(server.open_descriptors(), settled);
}

TEST_F(DaemonStatusSilentDaemonTest, ClientThatStopsSendingGetsItsAnswersAndAClose) {
  // The client sends its requests, ends its side of the stream and reads until the server
  // closes. Its end of stream is seen by the probe's watch, which abandons the probe; the
  // request already sent behind it is still answered, and then the connection must end.
  velk::test::UnixHttpClient client(socket);
  client.send("GET /daemon-status HTTP/1.1\r\nhost: x\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  daemon.hold(1);
  ASSERT_EQ(::shutdown(client.socket().native_handle(), SHUT_WR), 0);

  const auto probe = client.read_answer();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 503u);
  EXPECT_EQ(probe->body, kUnreachable);
  const auto health = client.read_answer();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  // Bounded, so that a connection held open fails the test instead of hanging it.
  pollfd readable{client.socket().native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "the server kept the connection open";
  EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(DaemonStatusSilentDaemonTest, WaitingClientGetsTheLateAnswer) {
  velk::test::UnixHttpClient client(socket);
  // A pipelined request sent while the probe waits is answered after it, in order.
  client.send("GET /daemon-status HTTP/1.1\r\nhost: x\r\n\r\n");
  daemon.hold(1);
  client.send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  daemon.answer_all(FakeDaemon::response(200, "OK", R"({"late":true})"));
  const auto answer = client.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, R"({"late":true})");
  const auto health = client.read_answer();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_NE(health->body.find("\"status\":\"ok\""), std::string::npos) << health->body;
}

}  // namespace
