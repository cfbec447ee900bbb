#include "http/request_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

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

asio::awaitable<boost::system::error_code> read_request(asio::local::stream_protocol::socket& socket,
                                                        boost::beast::flat_buffer& buffer,
                                                        RequestHeadParser& parser, bool stream_ended) {
  // Parse the body in the same pass as the head, so a request with its body in the buffer ends
  // without another read.
  parser.eager(true);
  for (;;) {
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      if (parser.is_done()) co_return boost::system::error_code{};
      if (ec && ec != bhttp::error::need_more) co_return ec;
    }

    if (stream_ended) co_return end_of_input(parser);
    const std::size_t size = boost::beast::read_size(buffer, kReadChunk);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    // The loop's read tries the socket at once only when it signalled bytes since the last read
    // that emptied it; otherwise it waits for the next signal without a system call.
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(size), asio::as_tuple(asio::use_awaitable));
    buffer.commit(n);
    if (ec == asio::error::eof) co_return end_of_input(parser);
    if (ec) co_return ec;
  }
}

}  // namespace velk::http
