// One connection served over a socket pair: requests that arrive in pieces, and a response larger
// than the socket's buffer written to a slow reader.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "http/connection.hpp"
#include "http/handlers.hpp"
#include "support/run_to_end.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::local::stream_protocol;

constexpr std::string_view kHealth = R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})";

// serve_connection on one end of a socket pair, run by its own loop thread; the test drives the
// other end with blocking calls.
class ServedConnection {
 public:
  // `server_send_buffer`: SO_SNDBUF of the served end, 0 to keep the default.
  explicit ServedConnection(int server_send_buffer = 0) : client_(io_) {
    stream_protocol::socket server(io_);
    asio::local::connect_pair(server, client_);
    if (server_send_buffer > 0) {
      setsockopt(server.native_handle(), SOL_SOCKET, SO_SNDBUF, &server_send_buffer,
                 sizeof server_send_buffer);
    }
    asio::co_spawn(io_, velk::http::serve_connection(std::move(server)),
                   asio::detached);
    loop_ = std::thread([this] { io_.run(); });
  }
  ~ServedConnection() {
    boost::system::error_code ignored;
    client_.shutdown(stream_protocol::socket::shutdown_send, ignored);  // the connection ends at EOF
    loop_.join();
  }

  void send(std::string_view bytes) { asio::write(client_, asio::buffer(bytes.data(), bytes.size())); }

  bhttp::response<bhttp::string_body> read_answer() {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    bhttp::read(client_, buffer_, parser);
    return parser.release();
  }

 private:
  asio::io_context io_;
  stream_protocol::socket client_;
  boost::beast::flat_buffer buffer_;
  std::thread loop_;
};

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
