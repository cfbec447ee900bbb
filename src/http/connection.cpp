#include "http/connection.hpp"

#include <spdlog/spdlog.h>

#include <boost/beast/http/error.hpp>
#include <exception>

#include "http/router.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

// The framing of the answer to the request `request` holds: HEAD leaves the body out, and the
// connection header says what the client did not assume from its HTTP version.
Framing framing_for(const RequestHeadParser& request) {
  Framing framing{.head_only = request.method() == bhttp::verb::head};
  const bool keep_alive = request.keep_alive();
  if (!keep_alive && request.version() >= 11) framing.connection = ConnectionHeader::close;
  if (keep_alive && request.version() < 11) framing.connection = ConnectionHeader::keep_alive;
  return framing;
}

}  // namespace

Connection::Connection(Socket socket) : socket_(std::move(socket)) {
  socket_.non_blocking(true);
  read_buffer_.reserve(kInitialReadBuffer);
}

asio::awaitable<boost::system::error_code> Connection::write_response(const Response& response,
                                                                      Framing framing) {
  return send_response(socket_, response, framing, head_buffer_);
}

void Connection::finish_sending() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
}

std::optional<unsigned> refusal_status(const boost::system::error_code& read_error) {
  if (read_error == bhttp::error::header_limit) return 431;
  if (read_error == bhttp::error::end_of_stream || read_error == bhttp::error::partial_message)
    return std::nullopt;
  if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;
  return std::nullopt;
}

asio::awaitable<void> serve_connection(Connection::Socket socket) {
  try {
    Connection connection(std::move(socket));
    for (;;) {
      RequestHeadParser parser;
      if (const auto read_ec = co_await connection.read_request(parser)) {
        if (const auto status = refusal_status(read_ec)) {
          co_await connection.write_response(Response::empty(*status),
                                             Framing{.connection = ConnectionHeader::close});
        } else if (read_ec != bhttp::error::end_of_stream) {
          spdlog::debug("connection ended on a failed read: {}", read_ec.message());
        }
        break;
      }
      const Response response = co_await route(
          RequestHead{parser.method(), parser.target(), parser.forwarded_prefix(), parser.accept_encoding()},
          connection.client_gone());
      if (const auto write_ec = co_await connection.write_response(response, framing_for(parser))) {
        spdlog::debug("connection ended on a failed write: {}", write_ec.message());
        break;
      }
      if (!parser.keep_alive()) break;
    }
    connection.finish_sending();
  } catch (const std::exception& e) {
    // A connection that fails in any way (out of memory included) ends alone.
    spdlog::debug("connection ended on an error: {}", e.what());
  } catch (...) {
    spdlog::debug("connection ended on an unknown error");
  }
}

}  // namespace velk::http
