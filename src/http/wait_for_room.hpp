#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "async/no_throw.hpp"

namespace velk::http {

// Waits until the socket, found full by a non-blocking write, takes bytes again. Call it only
// after a write that was refused or took part of what it was given: then the room the reader makes
// afterwards is announced by a readiness event that the loop (which runs the caller) cannot have
// consumed before this wait is queued.
inline boost::asio::awaitable<boost::system::error_code> wait_for_room(
    boost::asio::local::stream_protocol::socket& socket) {
  auto [ec] = co_await socket.async_wait(boost::asio::socket_base::wait_write, async::no_throw);
  co_return ec;
}

}  // namespace velk::http
