#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "async/no_throw.hpp"
#include "host/accept_errors.hpp"
#include "host/idle_memory.hpp"
#include "host/loop_loads.hpp"
#include "host/unique_fd.hpp"

namespace velk::host {

// What the accept loop shares with the connections it starts, which may outlive it.
struct AcceptShared {
  explicit AcceptShared(std::vector<boost::asio::any_io_executor> loop_executors)
      : loops(std::move(loop_executors)), loads(loops.size()) {}

  // Every event loop of the pool, by index (the accept loop runs on the first), and how many
  // connections each serves.
  std::vector<boost::asio::any_io_executor> loops;
  LoopLoads loads;
  // Counts the open connections of all loops; frees the heap's idle pages when the last closes.
  IdleMemoryRelease idle_memory;
};

// How the accepting ended.
enum class AcceptEnd {
  stopped,  // by stop()
  failed,   // by an accept failure that will not pass
};

// The one place connections are accepted: the listening socket is registered with the first
// event loop alone, so a new connection wakes that loop and no other (every loop waiting on the
// socket would be woken for each one). Each connection is accepted straight onto the loop that
// serves the fewest (LoopLoads), the accepting loop itself when it is among them, and served
// there for good.
class AcceptLoop {
 public:
  // Takes over `listening`. Throws FatalError("Failed to bind Unix socket", reason) when it
  // cannot be registered with `home`, the loop of shared->loops[0].
  AcceptLoop(boost::asio::io_context& home, UniqueFd listening, std::shared_ptr<AcceptShared> shared);
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Accepts until stop() or an accept failure that will not pass (logged as "Unix socket accept
  // error: ..."), starting one detached connection task per connection; then closes the
  // listening socket. Failures that mean "not now" (out of descriptors, say) pause the accepting
  // briefly instead, logged at most once a second. Runs on the home loop.
  boost::asio::awaitable<AcceptEnd> run();

  // Ends run() soon; a connection accepted meanwhile is dropped. Call on the home loop.
  void stop();

 private:
  void start_serving(std::size_t loop, boost::asio::local::stream_protocol::socket socket);

  boost::asio::local::stream_protocol::acceptor acceptor_;
  async::NoThrowOn<boost::asio::steady_timer> pause_;
  std::shared_ptr<AcceptShared> shared_;
  AcceptErrorLog error_log_;
  bool stopped_ = false;
};

}  // namespace velk::host
