// Responses as written on the wire (head layout, every kind of body piece, HEAD), the date
// header, and which read errors get an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/beast/http/error.hpp>
#include <regex>
#include <thread>

#include "http/assets.hpp"
#include "http/connection.hpp"
#include "http/response_writer.hpp"

namespace {

using velk::http::ConnectionHeader;
using velk::http::Response;

// The head with its date value replaced by "D".
std::string head_of(const Response& r, ConnectionHeader connection) {
  std::string out;
  velk::http::format_response_head(r, r.body_size(), connection, out);
  // The date changes from one second to the next. The pattern stops before the carriage return, so
  // the line's ending stays in the text and is still compared.
  return std::regex_replace(out, std::regex("date: [^\r]*"), "date: D");
}

// The order is fixed: status line, the response's own headers as they were added, content-length,
// connection, date. With ConnectionHeader::none the connection line is left out altogether, and an
// empty response still states a length of 0.
TEST(ResponseHeadTest, Layout) {
  Response fixed = Response::with_body(200, "text/css", velk::http::BorrowedText("abc"));
  fixed.headers.push_back({"cache-control", "public, max-age=86400"});
  EXPECT_EQ(head_of(fixed, ConnectionHeader::none),
            "HTTP/1.1 200 OK\r\ncontent-type: text/css\r\ncache-control: public, max-age=86400\r\n"
            "content-length: 3\r\ndate: D\r\n\r\n");
  EXPECT_EQ(head_of(Response::empty(404), ConnectionHeader::close),
            "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\ndate: D\r\n\r\n");
  EXPECT_EQ(head_of(Response::empty(431), ConnectionHeader::keep_alive),
            "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: keep-alive\r\n"
            "date: D\r\n\r\n");
  // A daemon status without a registered phrase is passed on with an empty one.
  EXPECT_EQ(head_of(Response::with_body(299, "application/json", velk::http::OwnedText("{}")),
                    ConnectionHeader::none),
            "HTTP/1.1 299 \r\ncontent-type: application/json\r\ncontent-length: 2\r\ndate: D\r\n\r\n");
}

// What send_response puts on the wire, with the date value replaced by "D".
std::string sent(const Response& response, velk::http::Framing framing) {
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket sender(io), receiver(io);
  boost::asio::local::connect_pair(sender, receiver);
  std::string received;
  // The bodies sent here can exceed what the socket buffers hold, so something must read while
  // io.run() sends. Without this thread the sender would wait for room that never comes.
  std::thread reader([&] {
    char buffer[65536];
    // Zero at the end of the stream and a negative result on an error both end the loop.
    for (ssize_t n; (n = read(receiver.native_handle(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  std::string head_buffer;
  // Starts as an error, so a send whose completion handler never ran cannot pass for a success.
  boost::system::error_code result = boost::asio::error::would_block;
  // The coroutine works on the socket, the response and the head buffer of this function; they
  // stay alive because run() returns only once it has finished.
  boost::asio::co_spawn(io, velk::http::send_response(sender, response, framing, head_buffer),
                        [&](std::exception_ptr, boost::system::error_code ec) { result = ec; });
  io.run();
  EXPECT_FALSE(result) << result.message();
  // Closing must come before the join: it gives the reader its end of stream, without which its
  // read would block for good.
  sender.close();
  reader.join();
  return std::regex_replace(received, std::regex("date: [^\r]*"), "date: D");
}

// Borrowed, owned and built-in pieces arrive in order: a large built-in range by sendfile from
// its file, a small one and one without a file from memory.
TEST(ResponseWriterTest, EveryKindOfBodyPieceArrivesInOrder) {
  const auto css = velk::http::StaticAssets::get("css/bootstrap.min.css")->bytes;
  const auto icon = velk::http::StaticAssets::get("favicon.svg")->bytes;
  // Without a file behind the style sheet the sendfile path would not be exercised, and the test
  // would prove less than it says.
  ASSERT_NE(css.file, nullptr);
  // The same bytes as `css` but without the file, so the two copies take different ways to the
  // socket and must still arrive identical.
  const velk::http::BuiltinRange css_from_memory{css.bytes};
  Response response = Response::with_body(200, "text/plain", velk::http::BorrowedText("<borrowed>"));
  response.body.push_back(css);
  response.body.push_back(velk::http::OwnedText("<owned>"));
  response.body.push_back(icon);
  response.body.push_back(css_from_memory);
  const std::string body = response.body_string();
  // 10 and 7 are the lengths of "<borrowed>" and "<owned>"; the style sheet counts twice because
  // it is in the body twice.
  ASSERT_EQ(body.size(), 10 + 2 * css.bytes.size() + 7 + icon.bytes.size());
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: " + std::to_string(body.size()) +
      "\r\ndate: D\r\n\r\n";

  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both texts, each hundreds
  // of thousands of bytes long.
  EXPECT_TRUE(sent(response, {}) == head + body);
  // The head still states the full body's length although no body follows, as an answer to HEAD
  // does.
  EXPECT_EQ(sent(response, {.head_only = true}), head);
}

TEST(ResponseHeadTest, DateIsAnImfFixdate) {
  const std::string date(velk::http::http_date_now());
  // Checks the shape only, not that the time is right. The seconds may start with 6, which leaves
  // room for a leap second.
  EXPECT_TRUE(std::regex_match(
      date,
      std::regex(
          "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
      << date;
}

TEST(RefusalStatusTest, ReadErrors) {
  namespace bhttp = boost::beast::http;
  struct Case {
    boost::system::error_code error;
    std::optional<unsigned> status;
  };
  // What the client sent wrongly gets a status: 431 for a head over the limit, 400 for malformed
  // input. An end of stream, a message cut short or a reset connection gets none, written as {}
  // for an empty optional.
  const std::vector<Case> cases = {
      {bhttp::error::header_limit, 431},   {bhttp::error::bad_method, 400},
      {bhttp::error::bad_version, 400},    {bhttp::error::bad_field, 400},
      {bhttp::error::bad_chunk, 400},      {bhttp::error::end_of_stream, {}},
      {bhttp::error::partial_message, {}}, {boost::asio::error::connection_reset, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::http::refusal_status(c.error), c.status) << c.error.message();
}

}  // namespace
