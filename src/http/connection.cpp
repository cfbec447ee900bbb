#include "http/connection.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/client_watch.hpp"
#include "http/request_head_parser.hpp"
#include "http/request_reader.hpp"
#include "http/response_writer.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::size_t kInitialReadBuffer = 8192;

}  // namespace

std::optional<unsigned> refusal_status(const boost::system::error_code& read_error) {
  if (read_error == bhttp::error::header_limit) return 431;
  if (read_error == bhttp::error::end_of_stream || read_error == bhttp::error::partial_message)
    return std::nullopt;
  if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;
  return std::nullopt;
}

asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       std::shared_ptr<const Router> router) {
  try {
    // Responses are written with direct non-blocking calls, waiting on the loop only when the
    // socket is full (http/response_writer.hpp).
    socket.non_blocking(true);
    beast::flat_buffer buffer;
    buffer.reserve(kInitialReadBuffer);
    std::string head_buffer;
    bool client_finished = false;  // the client's end of stream (or a failure) has been read
    for (;;) {
      RequestHeadParser parser;
      parser.header_limit(kRequestHeadLimit);
      parser.body_limit(boost::none);
      boost::system::error_code read_ec;
      if (client_finished) {
        // Only requests already in the buffer are left. A read past the end of stream returns at
        // once, so this direct read cannot wait; one through the event loop would wait for a
        // readiness event the reactor has already delivered, and hold the connection open for good.
        bhttp::read(socket, buffer, parser, read_ec);
      } else {
        read_ec = co_await read_request(socket, buffer, parser);
      }
      if (read_ec) {
        if (auto status = refusal_status(read_ec)) {
          co_await write_response(socket, Response::empty(*status), false, ConnectionHeader::close,
                                  head_buffer);
        }
        break;
      }

      const bool keep_alive = parser.keep_alive();
      ConnectionHeader connection = ConnectionHeader::none;
      if (!keep_alive && parser.version() >= 11) connection = ConnectionHeader::close;
      if (keep_alive && parser.version() < 11) connection = ConnectionHeader::keep_alive;

      std::optional<std::string_view> forwarded_prefix;
      if (parser.forwarded_prefix()) forwarded_prefix = *parser.forwarded_prefix();
      const Response response =
          co_await router->handle(RequestHead{parser.method(), parser.target(), forwarded_prefix},
                                  [&] { return wait_until_client_leaves(socket, buffer, client_finished); });
      const bool head_only = parser.method() == bhttp::verb::head;
      if (auto write_ec = co_await write_response(socket, response, head_only, connection, head_buffer))
        break;
      if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
  } catch (...) {
    // A connection that fails in any way (out of memory included) ends alone, silently.
  }
}

}  // namespace velk::http
