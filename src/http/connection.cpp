#include "http/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/response_writer.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// A request body type that reads the body and keeps none of it: no handler looks at bodies, but
// they must be consumed to reach the next request on a keep-alive connection.
struct DiscardBody {
  struct value_type {};

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(bhttp::header<IsRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

constexpr std::size_t kInitialReadBuffer = 8192;

}  // namespace

std::optional<unsigned> refusal_status(const boost::system::error_code& read_error) {
  if (read_error == bhttp::error::header_limit) return 431;
  if (read_error == bhttp::error::end_of_stream || read_error == bhttp::error::partial_message) return std::nullopt;
  if (read_error.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;
  return std::nullopt;
}

asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       std::shared_ptr<const Router> router) {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  try {
    beast::flat_buffer buffer;
    buffer.reserve(kInitialReadBuffer);
    std::string head_buffer;
    for (;;) {
      bhttp::request_parser<DiscardBody> parser;
      parser.header_limit(kRequestHeadLimit);
      parser.body_limit(boost::none);
      auto [read_ec, read_bytes] = co_await bhttp::async_read(socket, buffer, parser, no_throw);
      if (read_ec) {
        if (auto status = refusal_status(read_ec)) {
          co_await write_response(socket, Response::empty(*status), false, ConnectionHeader::close, head_buffer);
        }
        break;
      }

      const auto& request = parser.get();
      const bool keep_alive = request.keep_alive();
      ConnectionHeader connection = ConnectionHeader::none;
      if (!keep_alive && request.version() >= 11) connection = ConnectionHeader::close;
      if (keep_alive && request.version() < 11) connection = ConnectionHeader::keep_alive;

      const Response response = co_await router->handle(
          RequestHead{request.method(), std::string_view(request.target().data(), request.target().size()),
                      request.base()});
      const bool head_only = request.method() == bhttp::verb::head;
      if (auto write_ec = co_await write_response(socket, response, head_only, connection, head_buffer)) break;
      if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
  } catch (...) {
    // A connection that fails in any way (out of memory included) ends alone, silently.
  }
}

}  // namespace velk::http
