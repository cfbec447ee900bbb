#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "async/no_throw.hpp"
#include "host/accept_errors.hpp"
#include "host/idle_memory.hpp"
#include "host/loop_loads.hpp"
#include "host/unique_fd.hpp"

namespace velk::host {

// What the accept loops of every event loop share.
struct AcceptShared {
  explicit AcceptShared(std::vector<boost::asio::any_io_executor> loop_executors)
      : loops(std::move(loop_executors)), loads(loops.size()) {}

  // Every event loop of the pool, by index, and how many connections each serves.
  std::vector<boost::asio::any_io_executor> loops;
  LoopLoads loads;
  // Counts the open connections of all loops; frees the heap's idle pages when the last closes.
  IdleMemoryRelease idle_memory;
  // The "accept error" line, at most once a second whichever loop sees the failure.
  AcceptErrorLog error_log;
  // Called (on any loop's thread) when an accept fails in a way that will not pass: ends the
  // accepting of every loop.
  std::function<void()> end_service;
};

// One event loop's accepting: an acceptor of its own over a duplicate of the listening
// descriptor, registered with that loop. Every loop waits on the one listening socket; a new
// connection wakes those that are idle and whichever takes it first serves it on its own thread,
// with no hand-off, unless it already serves more connections than another loop: the connection
// then goes to the loop with the fewest (LoopLoads), so a burst taken by one loop is still spread
// over every core.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  // Throws FatalError("Failed to bind Unix socket", reason) when the descriptor cannot be
  // duplicated or registered with the loop.
  // `index`: this loop's place in `shared->loops`.
  AcceptLoop(boost::asio::io_context& loop, std::size_t index, int listening_fd,
             std::shared_ptr<AcceptShared> shared);

  // Accepts on this loop until stop() or an accept failure that will not pass, starting one
  // detached connection task per connection (on this loop, or on the least loaded). Failures that mean "not
  // now" (out of descriptors, say) pause the accepting briefly instead. Runs on this loop only.
  boost::asio::awaitable<void> run();

  // Ends run() soon, from any thread; a connection accepted meanwhile is dropped.
  void stop();

 private:
  boost::asio::local::stream_protocol::acceptor acceptor_;
  async::NoThrowOn<boost::asio::steady_timer> pause_;
  std::shared_ptr<AcceptShared> shared_;
  std::size_t index_;
  bool stopped_ = false;  // read and written on this loop's thread only
};

}  // namespace velk::host
