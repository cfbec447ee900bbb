// Response heads as written on the wire, the date header, and which read errors get an answer.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <regex>

#include "http/connection.hpp"
#include "http/response_writer.hpp"

namespace {

using velk::http::ConnectionHeader;
using velk::http::Response;

// The head with its date value replaced by "D".
std::string head_of(const Response& r, ConnectionHeader connection) {
  std::string out;
  velk::http::format_response_head(r, r.body_size(), connection, out);
  return std::regex_replace(out, std::regex("date: [^\r]*"), "date: D");
}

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

TEST(ResponseHeadTest, DateIsAnImfFixdate) {
  const std::string date(velk::http::http_date_now());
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
  const std::vector<Case> cases = {
      {bhttp::error::header_limit, 431},   {bhttp::error::bad_method, 400},
      {bhttp::error::bad_version, 400},    {bhttp::error::bad_field, 400},
      {bhttp::error::bad_chunk, 400},      {bhttp::error::end_of_stream, {}},
      {bhttp::error::partial_message, {}}, {boost::asio::error::connection_reset, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::http::refusal_status(c.error), c.status) << c.error.message();
}

}  // namespace
