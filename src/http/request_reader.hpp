#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "http/request_head_parser.hpp"

namespace velk::http {

// Reads one request into `parser`: first from the bytes `buffer` already holds (a pipelined
// request costs no system call), then from the socket as they arrive. Bytes after the request
// stay in `buffer` for the next one. Errors are those of Beast's HTTP read: end_of_stream when
// the peer closed before a request began, partial_message when it closed inside one, the
// parser's errors (header_limit, bad_method...) and the socket's.
//
// `stream_ended` says the client's end of stream has already been read (by the wait that
// watches for it): only the buffered bytes are left, and the end is taken without reading. A
// read through the event loop would wait for a readiness event the reactor has already
// delivered, and hold the connection open for good.
//
// Beast's composed read does the same, but it completes through one more hand-off to the event
// loop on every request; here the parsing runs inline and only the wait for bytes is an
// operation of the loop.
boost::asio::awaitable<boost::system::error_code> read_request(
    boost::asio::local::stream_protocol::socket& socket, boost::beast::flat_buffer& buffer,
    RequestHeadParser& parser, bool stream_ended);

}  // namespace velk::http
