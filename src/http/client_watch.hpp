#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>

namespace velk::http {

// Starts a wait that completes when the client of a request has gone away. Handlers that may
// wait without a bound of their own (the daemon probe) race their work against it.
using ClientGone = std::function<boost::asio::awaitable<void>()>;

// Completes when the peer of `socket` closes its end (end of stream) or the connection fails,
// and then sets `client_finished`: nothing more will come from the client. Bytes the client sends
// meanwhile (a pipelined request) are appended to `buffer`, the connection's read buffer, for
// its next read. A client that keeps sending past the largest request head is no longer read
// from: the wait then only ends by cancellation, which leaves `client_finished` as it was.
boost::asio::awaitable<void> wait_until_client_leaves(boost::asio::local::stream_protocol::socket& socket,
                                                      boost::beast::flat_buffer& buffer,
                                                      bool& client_finished);

}  // namespace velk::http
