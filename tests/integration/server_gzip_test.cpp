// Built-in text in its gzip-coded form, over the running server's socket: the coded and the plain
// answers decode to the same bytes, HEAD matches GET in both, and a client that does not ask for
// gzip gets exactly the bytes it got before the coded forms existed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/shared_server.hpp"
#include "support/gunzip.hpp"

namespace {

using velk::test::gunzip;
using velk::test::UnixHttpClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string asset_file(const std::string& name) {
  std::ifstream in(std::string(VELK_ASSETS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ServerGzipTest : public velk::test::SharedServerTest {
 protected:
  // The whole answer to one request sent with `connection: close`, as it came off the socket,
  // with the date's value replaced by "*".
  static std::string raw_answer(const std::string& target, const std::string& extra_headers) {
    UnixHttpClient client(socket_);
    client.send("GET " + target + " HTTP/1.1\r\nhost: localhost\r\n" + extra_headers +
                "connection: close\r\n\r\n");
    std::string bytes;
    boost::system::error_code ec;
    char chunk[65536];
    while (!ec) bytes.append(chunk, client.socket().read_some(boost::asio::buffer(chunk), ec));
    return std::regex_replace(bytes, std::regex("\r\ndate: [^\r]*\r\n"), "\r\ndate: *\r\n");
  }
};

// Headers that do not allow gzip get the plain answer, compared with the committed file and the
// head the server sent before it kept compressed forms.
TEST_F(ServerGzipTest, ClientsThatDoNotAskForGzipGetThePlainBytes) {
  struct Case {
    std::string target;
    std::string headers;  // between the status line and content-length
    std::string file;
  };
  const std::string day = "cache-control: public, max-age=86400\r\n";
  const std::vector<Case> cases = {
      {"/css/dashboard.css", "content-type: text/css\r\n" + day, "css/dashboard.css"},
      {"/css/bootstrap.min.css", "content-type: text/css\r\n" + day, "css/bootstrap.min.css"},
      {"/js/connection-status.js", "content-type: text/javascript\r\n" + day, "js/connection-status.js"},
      {"/favicon.svg", "content-type: image/svg+xml\r\n", "favicon.svg"},
      // The full icon fonts and style sheet stay served as committed for anyone who links them,
      // though the page itself loads cut-down ones.
      {"/css/bootstrap-icons.min.css", "content-type: text/css\r\n" + day, "css/bootstrap-icons.min.css"},
      {"/fonts/bootstrap-icons.woff2", "content-type: font/woff2\r\n" + day, "fonts/bootstrap-icons.woff2"},
      {"/fonts/bootstrap-icons.woff", "content-type: application/font-woff\r\n" + day,
       "fonts/bootstrap-icons.woff"},
  };
  for (const std::string headers :
       {"", "accept-encoding: identity\r\n", "accept-encoding: gzip;q=0\r\n",
        "accept-encoding: br, deflate\r\n", "accept-encoding:\r\n", "accept-encoding: *;q=0, identity\r\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target + " with " + headers);
      const std::string body = asset_file(c.file);
      const std::string expected = "HTTP/1.1 200 OK\r\n" + c.headers +
                                   "content-length: " + std::to_string(body.size()) +
                                   "\r\nconnection: close\r\ndate: *\r\n\r\n" + body;
      const std::string answer = raw_answer(c.target, headers);
      EXPECT_TRUE(answer == expected) << answer.substr(0, answer.find("\r\n\r\n")) << "\n"
                                      << answer.size() << " bytes, " << expected.size() << " expected";
    }
    const std::string page = raw_answer("/", headers);
    EXPECT_TRUE(
        page.starts_with("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: "))
        << page.substr(0, 200);
    const std::string head = page.substr(0, page.find("\r\n\r\n"));
    EXPECT_EQ(head.find("content-encoding"), std::string::npos);
    EXPECT_EQ(head.find("vary"), std::string::npos);
    EXPECT_TRUE(page.substr(head.size()).starts_with("\r\n\r\n<!DOCTYPE html>"));
  }
}

// Every compressible built-in file and the page (under a prefix that needs escaping, and at the
// root): the coded answer carries the two headers after the plain answer's, its body decodes to
// the plain body, and HEAD gives the same headers without a body.
TEST_F(ServerGzipTest, GzipAnswersDecodeToThePlainBytes) {
  const Headers gzip = {{"accept-encoding", "deflate, GZIP;q=0.5"}};
  UnixHttpClient client(socket_);
  struct Case {
    std::string target;
    Headers extra;
  };
  const std::vector<Case> cases = {
      {"/css/bootstrap.min.css", {}},
      {"/css/bootstrap-icons.min.css", {}},
      {"/css/bootstrap-icons-page.css", {}},
      {"/css/dashboard.css", {}},
      {"/css/unpoly.min.css", {}},
      {"/js/bootstrap.bundle.min.js", {}},
      {"/js/unpoly.min.js", {}},
      {"/js/connection-status.js", {}},
      {"/favicon.svg", {}},
      {"/", {}},
      {"/", {{"x-forwarded-prefix", "/apps/a<b>\"c'"}}},
      {"/", {{"x-forwarded-prefix", "/" + std::string(70000, 'p')}}},  // more than one stored block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.extra.empty() ? "" : " under a prefix"));
    Headers coded_headers = c.extra;
    coded_headers.insert(coded_headers.end(), gzip.begin(), gzip.end());
    const auto plain = client.request("GET", c.target, c.extra);
    const auto coded = client.request("GET", c.target, coded_headers);
    ASSERT_EQ(plain.status, 200u);
    ASSERT_EQ(coded.status, 200u);
    EXPECT_EQ(coded.header("content-encoding"), "gzip");
    EXPECT_EQ(coded.header("vary"), "accept-encoding");
    EXPECT_EQ(coded.header("content-type"), plain.header("content-type"));
    EXPECT_EQ(coded.header("cache-control"), plain.header("cache-control"));
    EXPECT_EQ(coded.header("content-length"), std::to_string(coded.body.size()));
    EXPECT_LT(coded.body.size(), plain.body.size());
    const auto decoded = gunzip(coded.body);
    ASSERT_TRUE(decoded.has_value()) << "not one intact gzip file";
    EXPECT_TRUE(*decoded == plain.body)
        << decoded->size() << " bytes decoded, " << plain.body.size() << " plain";

    for (const auto* get : {&plain, &coded}) {
      const auto head = client.request("HEAD", c.target, get == &plain ? c.extra : coded_headers);
      EXPECT_EQ(head.headers.size(), get->headers.size());
      EXPECT_EQ(head.header("content-length"), get->header("content-length"));
      EXPECT_EQ(head.header("content-encoding"), get->header("content-encoding"));
      EXPECT_EQ(head.header("vary"), get->header("vary"));
      EXPECT_TRUE(head.body.empty());
    }
  }
  // The already compressed font is sent as it is, whatever the client accepts.
  const auto font = client.request("GET", "/fonts/bootstrap-icons.woff2", gzip);
  EXPECT_FALSE(font.header("content-encoding").has_value());
  EXPECT_FALSE(font.header("vary").has_value());
  EXPECT_EQ(font.body.size(), 134044u);
}

}  // namespace
