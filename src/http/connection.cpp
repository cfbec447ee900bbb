#include "http/connection.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <exception>

#include "async/no_throw.hpp"
#include "http/router.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using async::no_throw;

namespace {

// The most read at once for a request, as Beast's own reads do.
constexpr std::size_t kRequestReadChunk = 65536;
// The most read at once while a handler works and only the client's end is watched for.
constexpr std::size_t kWatchReadChunk = 4096;

// The framing of the answer to the request `request` holds: HEAD leaves the body out, and the
// connection header says what the client did not assume from its HTTP version.
Framing framing_for(const RequestHeadParser& request) {
  Framing framing{.head_only = request.method() == bhttp::verb::head};
  const bool keep_alive = request.keep_alive();
  if (!keep_alive && request.version() >= 11) framing.connection = ConnectionHeader::close;
  if (keep_alive && request.version() < 11) framing.connection = ConnectionHeader::keep_alive;
  return framing;
}

// What the client's end of stream means for the request being read: none begun, or one cut
// short (unless the parser can end it there).
boost::system::error_code end_of_input(RequestHeadParser& parser) {
  if (!parser.got_some()) return bhttp::error::end_of_stream;
  boost::system::error_code ec;
  parser.put_eof(ec);
  return ec;
}

}  // namespace

Connection::Connection(Socket socket) : socket_(std::move(socket)) {
  socket_.non_blocking(true);
  read_buffer_.reserve(kInitialReadBuffer);
}

// Beast's composed read does the same, but it completes through one more hand-off to the event
// loop on every request; here the parsing runs inline and only the wait for bytes is an operation
// of the loop.
asio::awaitable<boost::system::error_code> Connection::read_request(RequestHeadParser& parser) {
  // Parse the body in the same pass as the head, so a request with its body in the buffer ends
  // without another read.
  parser.eager(true);
  for (;;) {
    if (read_buffer_.size() > 0) {
      boost::system::error_code ec;
      read_buffer_.consume(parser.put(read_buffer_.data(), ec));
      if (parser.is_done()) co_return boost::system::error_code{};
      if (ec && ec != bhttp::error::need_more) co_return ec;
    }

    if (client_finished_) co_return end_of_input(parser);
    const std::size_t size = boost::beast::read_size(read_buffer_, kRequestReadChunk);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    auto [ec, n] = co_await socket_.async_read_some(read_buffer_.prepare(size), no_throw);
    read_buffer_.commit(n);
    if (ec == asio::error::eof) co_return end_of_input(parser);
    if (ec) co_return ec;
  }
}

asio::awaitable<void> Connection::wait_until_client_leaves() {
  while (read_buffer_.size() < kRequestHeadLimit) {
    auto [ec, bytes] = co_await socket_.async_read_some(read_buffer_.prepare(kWatchReadChunk), no_throw);
    if (ec == asio::error::operation_aborted) co_return;  // the watched work ended first
    if (ec) {
      client_finished_ = true;  // end of stream or a failed connection: the client has gone
      co_return;
    }
    read_buffer_.commit(bytes);
  }
  async::NoThrowOn<asio::steady_timer> never(co_await asio::this_coro::executor,
                                             asio::steady_timer::time_point::max());
  co_await never.async_wait();
}

ClientGone Connection::client_gone() {
  return [this] { return wait_until_client_leaves(); };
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
