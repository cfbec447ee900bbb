#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace velk::host {

// The runtime: one event loop per thread, each serving connections of its own. The calling thread
// of run() runs the first loop, which also holds the serve routine (start-up, the signal wait,
// clean-up) and accepts every connection onto the loop that serves it (host/accept_loop.hpp). A
// connection stays on that loop, so its completions run on the thread that is already waiting
// for them (no hand-off between threads).
class IoPool {
 public:
  // Throws std::system_error when a loop cannot be created.
  explicit IoPool(unsigned loops);

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& context(std::size_t index) { return *contexts_.at(index); }
  // The loop of the calling thread of run(): the serve routine lives here.
  boost::asio::io_context& main_context() { return *contexts_.front(); }

  // Runs every loop, the first on the calling thread, until stop(). Throws std::system_error
  // when a thread cannot be started (after stopping the loops already started).
  void run();

  // Makes every loop return from run(); pending work is dropped with the pool.
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
};

}  // namespace velk::host
