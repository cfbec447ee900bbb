#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "async/no_throw.hpp"
#include "host/accept_errors.hpp"
#include "host/idle_memory.hpp"
#include "host/unique_fd.hpp"

namespace velk::host {

// What the accept loops of every event loop share.
struct AcceptShared {
  // Counts the open connections of all loops; frees the heap's idle pages when the last closes.
  IdleMemoryRelease idle_memory;
  // The "accept error" line, at most once a second whichever loop sees the failure.
  AcceptErrorLog error_log;
  // Called (on any loop's thread) when an accept fails in a way that will not pass: ends the
  // accepting of every loop.
  std::function<void()> end_service;
};

// One event loop's accepting: an acceptor of its own over a duplicate of the listening
// descriptor, registered with that loop, so that a connection is accepted on the thread that
// serves it and no connection is handed from one thread to another. Every loop waits on the one
// listening socket; a new connection wakes those that are idle, and whichever takes it first
// serves it, which also spreads the connections over the loops that have time for them.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  // Throws FatalError("Failed to bind Unix socket", reason) when the descriptor cannot be
  // duplicated or registered with the loop.
  AcceptLoop(boost::asio::io_context& loop, int listening_fd, std::shared_ptr<AcceptShared> shared);

  // Accepts on this loop until stop() or an accept failure that will not pass, starting one
  // detached connection task per connection on this loop. Failures that mean "not now" (out of
  // descriptors, say) pause the accepting briefly instead. Runs on this loop only.
  boost::asio::awaitable<void> run();

  // Ends run() soon, from any thread; a connection accepted meanwhile is dropped.
  void stop();

 private:
  boost::asio::local::stream_protocol::acceptor acceptor_;
  async::NoThrowOn<boost::asio::steady_timer> pause_;
  std::shared_ptr<AcceptShared> shared_;
  bool stopped_ = false;  // read and written on this loop's thread only
};

}  // namespace velk::host
