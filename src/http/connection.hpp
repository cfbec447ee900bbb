#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <string>

#include "http/client_watch.hpp"
#include "http/request_head_parser.hpp"
#include "http/response.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"

namespace velk::http {

// One accepted connection: its socket, the bytes read from it that are not parsed yet (a
// pipelined request waits there for the next read), and the buffer response heads are formatted
// in.
class Connection {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  // Makes the socket non-blocking: responses are written with direct non-blocking calls, waiting
  // on the loop only when the socket is full (http/response_writer.hpp).
  explicit Connection(Socket socket);

  // Reads the next request into `parser` (http/request_reader.hpp).
  boost::asio::awaitable<boost::system::error_code> read_request(RequestHeadParser& parser);
  // Writes one response (http/response_writer.hpp).
  boost::asio::awaitable<boost::system::error_code> write_response(const Response& response, Framing framing);
  // A wait that completes once the client has gone (http/client_watch.hpp); bytes it sends
  // meanwhile stay for the next read. Valid as long as the connection.
  ClientGone client_gone();
  // Tells the client that nothing more will come.
  void finish_sending();

 private:
  Socket socket_;
  boost::beast::flat_buffer read_buffer_;
  std::string head_buffer_;
  bool client_finished_ = false;  // the client's end of stream (or a failure) has been read
};

// Serves HTTP/1.1 on one accepted connection until the peer closes it, an I/O error occurs or a
// request head is refused: requests are read one at a time (request bodies read and dropped),
// routed and answered in order. A connection that fails ends alone, with a debug line.
boost::asio::awaitable<void> serve_connection(Connection::Socket socket,
                                              std::shared_ptr<const Router> router);

// The status for a request that could not be read: 431 for an over-large head, 400 for a
// malformed one, nullopt when the connection simply ended or failed (nothing is answered).
std::optional<unsigned> refusal_status(const boost::system::error_code& read_error);

}  // namespace velk::http
