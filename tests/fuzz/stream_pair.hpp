// The connected Unix stream pair the socket-driving harnesses feed their input through, on one
// event loop that lives as long as the process: no thread and no loop is made per input, which
// keeps the harnesses fast.
#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velk::fuzz {

using Socket = boost::asio::local::stream_protocol::socket;

struct StreamPair {
  Socket input_end;   // where the harness writes the input
  Socket tested_end;  // what the code under test reads
};

// A connected pair on `context`; nullopt when the system refuses one (no descriptors left).
inline std::optional<StreamPair> make_stream_pair(boost::asio::io_context& context) {
  StreamPair pair{Socket(context), Socket(context)};
  boost::system::error_code ec;
  boost::asio::local::connect_pair(pair.input_end, pair.tested_end, ec);
  if (ec) return std::nullopt;
  return pair;
}

// Writes the input, then ends the writer's side of the stream. The reader may stop reading
// early, so a failed write ends the sending too.
inline boost::asio::awaitable<void> send_then_end(Socket& socket, const std::uint8_t* data,
                                                  std::size_t size) {
  co_await boost::asio::async_write(socket, boost::asio::buffer(data, size),
                                    boost::asio::as_tuple(boost::asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
}

}  // namespace velk::fuzz
