#include <boost/asio/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "http/connection.hpp"
#include "http/no_throw.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

// The most read at once, as Beast's own reads do.
constexpr std::size_t kReadChunk = 65536;

// What the client's end of stream means for the request being read: none begun, or one cut
// short (unless the parser can end it there).
boost::system::error_code end_of_input(RequestHeadParser& parser) {
  if (!parser.got_some()) return bhttp::error::end_of_stream;
  boost::system::error_code ec;
  parser.put_eof(ec);
  return ec;
}

}  // namespace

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
    const std::size_t size = boost::beast::read_size(read_buffer_, kReadChunk);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    // Tries the socket before waiting for readiness, even after a short read: the client's end of
    // stream may have come with its last bytes, and the event that announced both is spent, so a
    // read that only waited would never end.
    auto [ec, n] = co_await socket_.async_read_some(read_buffer_.prepare(size), no_throw);
    read_buffer_.commit(n);
    if (ec == asio::error::eof) co_return end_of_input(parser);
    if (ec) co_return ec;
  }
}

}  // namespace velk::http
