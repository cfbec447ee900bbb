#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace velk::host {

// Watches for the first SIGINT or SIGTERM. The subscription is made by start(), so until then
// the two signals keep their default action; once made, neither signal ends the process by
// itself again, until the process has exited.
//
// The first signal is logged and reported through a callback rather than as the result of a
// wait raced against the accept: with a race, a signal whose wait completes in the same moment
// as an accept can be discarded with the losing result, and the shutdown is lost.
class ShutdownWatch {
 public:
  explicit ShutdownWatch(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~ShutdownWatch();
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

  // Subscribes to both signals (a failure is a fatal start-up error) and calls `on_shutdown`
  // once, on the watch's executor, when the first of them arrives. Later signals are ignored.
  void start(std::function<void()> on_shutdown);

  // True once a signal has arrived; read on the watch's executor.
  [[nodiscard]] bool requested() const { return state_->requested; }

 private:
  struct State {
    bool requested = false;
    std::function<void()> on_shutdown;  // empty once called, or when the watch goes away
  };

  void wait_next();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<boost::asio::signal_set> signals_;
};

}  // namespace velk::host
