// One connection served over a socket pair: requests that arrive in pieces, ends of stream that
// come with the last bytes, a client that leaves while its answer waits on the daemon, and a
// response larger than the socket's buffer written to a slow reader.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http/connection.hpp"
#include "http/handlers.hpp"
#include "support/run_to_end.hpp"
#include "support/silent_daemon.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::local::stream_protocol;

constexpr std::string_view kHealth = R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})";

// serve_connection on one end of a socket pair, run by its own loop thread; the test drives the
// other end with blocking calls.
class ServedConnection {
 public:
  // Served from the start. `server_send_buffer`: SO_SNDBUF of the served end, 0 to keep the default.
  explicit ServedConnection(int server_send_buffer = 0) : client_(io_), server_(io_) {
    asio::local::connect_pair(server_, client_);
    if (server_send_buffer > 0) {
      setsockopt(server_.native_handle(), SOL_SOCKET, SO_SNDBUF, &server_send_buffer,
                 sizeof server_send_buffer);
    }
    start_serving();
  }

  // Not served until serve_what_was_sent().
  struct Later {};
  explicit ServedConnection(Later) : client_(io_), server_(io_) {
    asio::local::connect_pair(server_, client_);
  }

  // Serves the connection after the loop has taken the readiness events of everything sent so
  // far, as a busy loop does when it comes round to a connection late.
  void serve_what_was_sent() {
    auto keep_running = asio::make_work_guard(io_);  // without work the loop would stop
    io_.poll();
    start_serving();
  }

  ~ServedConnection() {
    // Every shutdown raises a new readiness event at the served end, so the connection ends even
    // where the server missed an earlier end of stream.
    boost::system::error_code ignored;
    client_.shutdown(stream_protocol::socket::shutdown_both, ignored);
    if (!loop_.joinable()) return;
    // A connection held open for good (a failed test) is dropped with the loop.
    if (!served_to_the_end_within(std::chrono::milliseconds(kHeldOpen))) io_.stop();
    loop_.join();
  }

  void send(std::string_view bytes) { asio::write(client_, asio::buffer(bytes.data(), bytes.size())); }

  // Runs `client_side` while the serving loop is held in a handler, so that the loop takes the
  // readiness events of everything it did together, after it.
  void while_loop_held(const std::function<void()>& client_side) {
    std::promise<void> held;
    std::promise<void> release;
    asio::post(io_, [&held, go = release.get_future()]() mutable {
      held.set_value();
      go.wait();
    });
    held.get_future().wait();
    client_side();
    release.set_value();
  }

  // The client goes away: its socket is closed, with whatever it had not read.
  void leave() {
    boost::system::error_code ignored;
    client_.close(ignored);
  }

  // Whether the server ends the connection (its loop runs out of work) within `limit`.
  bool served_to_the_end_within(std::chrono::milliseconds limit) {
    return loop_ended_.wait_for(limit) == std::future_status::ready;
  }

  // Sends bytes unless the server has closed already.
  void send_unless_closed(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(client_, asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  // Ends the client's sending side: the server reads the end of stream after these bytes.
  void finish_sending() {
    boost::system::error_code ignored;
    client_.shutdown(stream_protocol::socket::shutdown_send, ignored);
  }

  // Everything the server sends until it closes the connection. A server that holds the
  // connection open fails the test instead of hanging it.
  std::string read_to_end() {
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    boost::system::error_code ec;
    char chunk[65536];
    while (!ec) {
      pollfd readable{client_.native_handle(), POLLIN, 0};
      if (::poll(&readable, 1, kHeldOpen) != 1) {
        ADD_FAILURE() << "the server kept the connection open";
        break;
      }
      out.append(chunk, client_.read_some(asio::buffer(chunk), ec));
    }
    return out;
  }

  bhttp::response<bhttp::string_body> read_answer() {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    bhttp::read(client_, buffer_, parser);
    return parser.release();
  }

 private:
  // Far longer than any answer takes; only a connection that is never closed reaches it.
  static constexpr int kHeldOpen = 10000;  // milliseconds

  void start_serving() {
    asio::co_spawn(io_, velk::http::serve_connection(std::move(server_)), asio::detached);
    loop_ = std::thread([this, ended = std::move(loop_end_)]() mutable {
      io_.run();
      ended.set_value();
    });
  }

  asio::io_context io_;
  stream_protocol::socket client_;
  stream_protocol::socket server_;
  boost::beast::flat_buffer buffer_;
  std::promise<void> loop_end_;
  std::future<void> loop_ended_ = loop_end_.get_future();
  std::thread loop_;
};

// The status lines of the answers in `received`, in order.
std::vector<std::string> status_lines(const std::string& received) {
  std::vector<std::string> statuses;
  for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
       at = received.find("HTTP/1.1 ", at + 1))
    statuses.push_back(received.substr(at, received.find("\r\n", at) - at));
  return statuses;
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Requests are parsed from whatever the reads return: a head in pieces, a body after its head,
// the next request in the same read as the end of a body.
TEST(ConnectionTest, RequestsArrivingInPiecesAreAnsweredInOrder) {
  ServedConnection connection;
  for (const std::string_view piece : {"GE", "T /hea", "lth HTTP/1.1\r\nho", "st: a\r", "\n\r\n"}) {
    connection.send(piece);
    pause();
  }
  auto first = connection.read_answer();
  EXPECT_EQ(first.result_int(), 200u);
  EXPECT_EQ(first.body(), kHealth);

  connection.send("POST /health HTTP/1.1\r\ncontent-length: 10\r\n\r\n01234");
  pause();
  connection.send("56789GET /.well-known/velkservice.json HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.read_answer().result_int(), 405u);
  auto manifest = connection.read_answer();
  EXPECT_EQ(manifest.result_int(), 200u);
  EXPECT_EQ(manifest[bhttp::field::content_type], "application/json");

  connection.send("GET /health HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n3\r\nab");
  pause();
  connection.send("c\r\n0\r\n\r\nGET /nope HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.read_answer().body(), kHealth);
  EXPECT_EQ(connection.read_answer().result_int(), 404u);
}

// How a connection ends, for each way the client can end it: answered requests before the end of
// stream are answered in full and the server then closes too; a request cut short by the end, or
// a head the server refuses, gets no answer beyond the refusal. The pauses let the server read
// each piece before the next arrives, so each case also checks that a later byte is not missed.
TEST(ConnectionTest, EndsAsTheClientEndsIt) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;   // sent with a pause between them, then the end of stream
    std::vector<std::string> answers;  // status lines expected, in order, before the server closes
  };
  const std::string get = "GET /health HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one request, then the end", {get}, {"HTTP/1.1 200 OK"}},
      {"requests in pieces, then the end",
       {"GET /hea", "lth HTTP/1.1\r\n", "\r\n", get},
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
      {"pipelined, then the end",
       {get + get + get},
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
      {"a head cut short by the end", {get, "GET /health HTTP/1.1\r\nhost: a"}, {"HTTP/1.1 200 OK"}},
      {"a body cut short by the end", {"POST /health HTTP/1.1\r\ncontent-length: 10\r\n\r\n0123"}, {}},
      // The parser resumes the last chunk with fewer bytes than after a chunk with data.
      {"an empty chunked body whose last line comes in pieces",
       {"POST /health HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\n", "\r", "\n", get},
       {"HTTP/1.1 405 Method Not Allowed", "HTTP/1.1 200 OK"}},
      {"a malformed head",
       {get, "GET / HTTP/9\r\n\r\n", get},
       {"HTTP/1.1 200 OK", "HTTP/1.1 400 Bad Request"}},
      {"an over-large head",
       {"GET / HTTP/1.1\r\nx: " + std::string(420000, 'a') + "\r\n\r\n"},
       {"HTTP/1.1 431 Request Header Fields Too Large"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedConnection connection;
    for (const auto& piece : c.pieces) {
      connection.send_unless_closed(piece);  // after a refusal the server is gone
      pause();
    }
    connection.finish_sending();
    EXPECT_EQ(status_lines(connection.read_to_end()), c.answers);
  }
}

// The client's last bytes and its end of stream are both there before the connection reads, and
// the loop takes their readiness events together: a read that got fewer bytes than it asked for
// cannot tell that the end of stream is waiting behind them, and no readiness event will announce
// it again. Whether the connection is new or kept alive after its first answer, the next read
// must still find that end.
TEST(ConnectionTest, EndOfStreamThatCameWithTheLastBytesIsSeen) {
  struct Case {
    std::string name;
    std::string sent;                  // all of it, then the end of stream
    std::vector<std::string> answers;  // status lines expected before the server closes
  };
  const std::string get = "GET /health HTTP/1.1\r\n\r\n";
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"one request", get, {"HTTP/1.1 200 OK"}},
      {"pipelined requests", get + get, {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
      {"a head cut short", get + "GET /hea", {"HTTP/1.1 200 OK"}},
      {"a body cut short", "POST /health HTTP/1.1\r\ncontent-length: 10\r\n\r\n0123", {}},
  };
  auto send_and_end = [](ServedConnection& connection, const std::string& sent) {
    connection.send(sent);
    connection.finish_sending();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("on a new connection, served once the loop has taken the events");
      ServedConnection connection(ServedConnection::Later{});
      send_and_end(connection, c.sent);
      connection.serve_what_was_sent();
      EXPECT_EQ(status_lines(connection.read_to_end()), c.answers);
    }
    {
      SCOPED_TRACE("after a first answer, sent while the loop is held");
      ServedConnection connection;
      connection.send(get);
      ASSERT_EQ(connection.read_answer().result_int(), 200u);
      pause();  // the connection is waiting for its next request
      connection.while_loop_held([&] { send_and_end(connection, c.sent); });
      EXPECT_EQ(status_lines(connection.read_to_end()), c.answers);
    }
  }
}

// Points /daemon-status at `port` while it lives.
class DaemonPort {
 public:
  explicit DaemonPort(std::uint16_t port) {
    ::setenv("VELK_EMBEDDERD_PORT", std::to_string(port).c_str(), 1);
  }
  ~DaemonPort() { ::unsetenv("VELK_EMBEDDERD_PORT"); }
  DaemonPort(const DaemonPort&) = delete;
  DaemonPort& operator=(const DaemonPort&) = delete;
};

// /daemon-status waits on a daemon that accepts and never answers, so only the client's leaving
// can end it. Whether the connection is new or kept alive after a first answer, whether the client
// closes or only ends its sending side, and whether its end reaches the held loop in the same
// readiness event as the request or comes once the probe waits, the server must see the client
// go: the client's connection ends (after a half-close, with the probe's 503 and nothing else)
// and no connection to the daemon stays open.
TEST(ConnectionTest, ClientThatLeavesEndsTheProbeItWaitsFor) {
  velk::test::SilentDaemon daemon;
  const DaemonPort port(daemon.port());
  struct Case {
    std::string name;
    bool kept_alive;    // a first request is answered before the probe
    bool with_request;  // the end comes in the same readiness event as the request
    bool only_half_closes;
  };
  std::vector<Case> cases;
  for (const bool kept_alive : {false, true}) {
    for (const bool with_request : {true, false}) {
      for (const bool only_half_closes : {true, false}) {
        cases.push_back({std::string(kept_alive ? "kept alive" : "new") + ", " +
                             (with_request ? "end with the request" : "end while the probe waits") + ", " +
                             (only_half_closes ? "half-close" : "close"),
                         kept_alive, with_request, only_half_closes});
      }
    }
  }
  const std::string probe = "GET /daemon-status HTTP/1.1\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServedConnection connection;
    if (c.kept_alive) {
      connection.send("GET /health HTTP/1.1\r\n\r\n");
      ASSERT_EQ(connection.read_answer().result_int(), 200u);
    }
    pause();  // the connection waits for its request
    const auto leave = [&] { c.only_half_closes ? connection.finish_sending() : connection.leave(); };
    if (c.with_request) {
      // The probe may not even reach the daemon: the client has gone before it starts.
      connection.while_loop_held([&] {
        connection.send(probe);
        leave();
      });
    } else {
      connection.send(probe);
      daemon.hold(daemon.held() + 1);  // the probe waits on the daemon now
      leave();
    }
    if (c.only_half_closes) {
      EXPECT_EQ(status_lines(connection.read_to_end()),
                std::vector<std::string>{"HTTP/1.1 503 Service Unavailable"});
    }
    EXPECT_TRUE(connection.served_to_the_end_within(std::chrono::seconds(5)))
        << "the server kept the client's connection";
    daemon.take_arrived();
    EXPECT_TRUE(daemon.all_closed_within(std::chrono::seconds(1))) << "a probe's connection stayed open";
  }
}

// A page whose escaped base path makes the gathered part of the answer several times the socket's
// buffer: the writes stop part-way through a run and go on from there once the reader drains it.
TEST(ConnectionTest, GatheredAnswerLargerThanTheSocketBufferArrivesIntact) {
  const std::string prefix = "/" + std::string(150000, 'a') + "<&>";
  velk::http::Request request;
  request.forwarded_prefix = prefix;
  const std::string expected = run_to_end(velk::http::index_handler(request)).body_string();
  ASSERT_GT(expected.size(), 300000u);

  ServedConnection connection(16 * 1024);
  connection.send("GET / HTTP/1.1\r\nx-forwarded-prefix: " + prefix + "\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
  pause();  // the server fills the socket and waits for room
  auto page = connection.read_answer();
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[bhttp::field::content_length], std::to_string(expected.size()));
  EXPECT_TRUE(page.body() == expected)
      << page.body().size() << " of " << expected.size() << " bytes, or other bytes";
  EXPECT_EQ(connection.read_answer().body(), kHealth);
}

}  // namespace
