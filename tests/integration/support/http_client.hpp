#pragma once
// A blocking HTTP/1.1 client over a Unix socket for tests: raw bytes out, responses parsed with
// Beast, so pipelined answers and connection closes can be checked one by one.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velk::test {

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header named `name` (case-insensitive), if present.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& [key, value] : headers) names.push_back(key);
    return names;
  }
};

class UnixHttpClient {
 public:
  explicit UnixHttpClient(const std::string& socket_path) : socket_(io_) {
    socket_.connect(boost::asio::local::stream_protocol::endpoint(socket_path));
  }

  // Sends bytes; an error (the server closed early, say) is returned, not thrown, so that the
  // answer the server sent before closing can still be read.
  boost::system::error_code send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return ec;
  }

  // Reads the next response; nullopt when the connection ended first. Pass `head_request` for
  // the answer to a HEAD request, which has no body whatever its content-length says.
  std::optional<HttpAnswer> read_answer(bool head_request = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    boost::beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    HttpAnswer answer;
    answer.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      answer.headers.emplace_back(std::string(field.name_string().data(), field.name_string().size()),
                                  std::string(field.value().data(), field.value().size()));
    }
    answer.body = std::move(parser.get().body());
    return answer;
  }

  // Sends one request and reads its answer.
  HttpAnswer request(std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: localhost\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    send(text);
    auto answer = read_answer(method == "HEAD");
    if (!answer) throw std::runtime_error("connection ended without an answer");
    return *answer;
  }

  // True when the server has closed the connection (reading gives end of stream), after any
  // bytes still buffered have been consumed by read_answer.
  bool closed_by_peer() {
    if (buffer_.size() != 0) return false;
    char byte = 0;
    boost::system::error_code ec;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  boost::asio::local::stream_protocol::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::local::stream_protocol::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// One request on a fresh connection.
inline HttpAnswer http_request(const std::string& socket_path, std::string_view method,
                               std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  UnixHttpClient client(socket_path);
  return client.request(method, target, headers);
}

}  // namespace velk::test
