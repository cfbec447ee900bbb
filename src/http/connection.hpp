#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>

#include "http/client_watch.hpp"
#include "http/request_head_parser.hpp"
#include "http/response.hpp"
#include "http/response_writer.hpp"

namespace velk::http {

// One accepted connection: its socket, the bytes read from it that are not parsed yet (a
// pipelined request waits there for the next read), the buffer response heads are formatted in,
// and whether the client's end of stream has been read. Implemented in connection.cpp alone.
class Connection {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  // Makes the socket non-blocking: responses are written with direct non-blocking calls, waiting
  // on the loop only when the socket is full (http/response_writer.hpp).
  explicit Connection(Socket socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads the next request into `parser`: first from the bytes already
  // buffered (a pipelined request costs no system call), then from the socket as they arrive.
  // Bytes after the request stay buffered for the next one. Errors are those of Beast's HTTP
  // read: end_of_stream when the client closed before a request began, partial_message when it
  // closed inside one, the parser's errors (header_limit, bad_method...) and the socket's.
  boost::asio::awaitable<boost::system::error_code> read_request(RequestHeadParser& parser);

  // Completes when the client closes its end or the connection fails, and then records that
  // nothing more will come from it. An end of stream already there when the wait starts (it came
  // with the request's last bytes) completes it at once. Bytes the client sends meanwhile (a
  // pipelined request) are buffered for the next read_request. A client that keeps sending past
  // the largest request head is no longer read from: the wait then only ends by cancellation.
  boost::asio::awaitable<void> wait_until_client_leaves();

  // wait_until_client_leaves as handlers take it; valid as long as the connection.
  ClientGone client_gone();

  // Writes one response (http/response_writer.hpp).
  boost::asio::awaitable<boost::system::error_code> write_response(const Response& response, Framing framing);

  // Tells the client that nothing more will come.
  void finish_sending();

 private:
  Socket socket_;
  boost::beast::flat_buffer read_buffer_;
  std::string head_buffer_;
  // The client's end of stream (or a failure) has been read by wait_until_client_leaves: only
  // the buffered bytes are left, and read_request takes the end without reading again (the
  // socket announces its end once, so a second read could wait for good).
  bool client_finished_ = false;
};

// Serves HTTP/1.1 on one accepted connection until the peer closes it, an I/O error occurs or a
// request head is refused: requests are read one at a time (request bodies read and dropped),
// routed and answered in order. A connection that fails ends alone, with a debug line.
boost::asio::awaitable<void> serve_connection(Connection::Socket socket);

// The status for a request that could not be read: 431 for an over-large head, 400 for a
// malformed one, nullopt when the connection simply ended or failed (nothing is answered).
std::optional<unsigned> refusal_status(const boost::system::error_code& read_error);

}  // namespace velk::http
