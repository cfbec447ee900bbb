#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace velk::host {

// The runtime: one event loop per thread. The calling thread of run() runs the serve loop
// (accepting and the signal wait) and nothing else; `workers` threads run the connections. A
// connection is placed on one worker loop and stays there, so its completions run on the thread
// that is already waiting for them (no hand-off between threads) and no loop needs internal
// locking beyond its own thread.
//
// Keeping connections off the serve loop's thread also keeps the heap compact: the event loop
// records it allocates for every accepted socket are kept for reuse for the life of the process,
// and allocated on that thread they sit together instead of among the connections' buffers,
// where each would hold a page of freed memory resident after a burst of connections.
class IoPool {
 public:
  // Throws std::system_error when a loop cannot be created.
  explicit IoPool(unsigned workers);

  // The loop of the calling thread of run(): the serve loop lives here.
  boost::asio::io_context& main_context() { return *contexts_.front(); }

  // The worker loop for the next connection, in turn. Called from the serve loop only.
  boost::asio::any_io_executor next_executor();

  // Runs every loop, the serve loop on the calling thread, until stop(). Throws std::system_error
  // when a thread cannot be started (after stopping the loops already started).
  void run();

  // Makes every loop return from run(); pending work is dropped with the pool.
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::size_t next_ = 1;  // contexts_[0] is the serve loop; the workers follow it
};

}  // namespace velk::host
