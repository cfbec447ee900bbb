#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace velk::host {

// The runtime: one event loop per thread. A connection is placed on one loop and stays there,
// so its completions run on the thread that is already waiting for them (no hand-off between
// threads) and no loop needs internal locking beyond its own thread.
class IoPool {
 public:
  // Throws std::system_error when a loop cannot be created.
  explicit IoPool(unsigned threads);

  // The loop of the calling thread of run(): the serve loop lives here.
  boost::asio::io_context& main_context() { return *contexts_.front(); }

  // The loop for the next connection, in turn. Called from the serve loop only.
  boost::asio::any_io_executor next_executor();

  // Runs every loop, the main one on the calling thread, until stop(). Throws std::system_error
  // when a thread cannot be started (after stopping the loops already started).
  void run();

  // Makes every loop return from run(); pending work is dropped with the pool.
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::size_t next_ = 0;
};

}  // namespace velk::host
