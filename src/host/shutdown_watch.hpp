#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <optional>

namespace velk::host {

// Completes on the first SIGINT or SIGTERM. The signal subscription is made at the first wait,
// so until then the two signals keep their default action; once made it is kept across waits
// (a signal that arrives between two waits is queued, not lost).
class ShutdownWatch {
 public:
  explicit ShutdownWatch(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Returns once a signal arrived (logging which one). Cancelling the wait leaves the
  // subscription in place for the next one.
  boost::asio::awaitable<void> wait();

 private:
  void subscribe();

  boost::asio::any_io_executor executor_;
  std::optional<boost::asio::signal_set> signals_;
};

}  // namespace velk::host
