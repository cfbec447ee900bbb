#include "host/shutdown_watch.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <csignal>

#include "host/fatal_error.hpp"

namespace velk::host {

namespace asio = boost::asio;

namespace {

// Asio gives a signal back its default action when the last signal_set subscribed to it goes
// away. This subscription, on a loop that never runs and is never destroyed, outlives the watch,
// so a second Ctrl-C or a supervisor's SIGTERM during clean-up or exit cannot kill the process
// (which would leave a non-zero exit status). Its signals are simply never collected.
void hold_subscription_until_exit() {
  static auto* const context = new asio::io_context(1);
  static auto* const keeper = new asio::signal_set(*context, SIGINT, SIGTERM);
  (void)keeper;
}

}  // namespace

ShutdownWatch::~ShutdownWatch() { state_->on_shutdown = nullptr; }

void ShutdownWatch::start(std::function<void()> on_shutdown) {
  state_->on_shutdown = std::move(on_shutdown);
  signals_.emplace(executor_);
  boost::system::error_code ec;
  signals_->add(SIGINT, ec);
  if (ec) throw FatalError("failed to install Ctrl+C handler", ec.message());
  signals_->add(SIGTERM, ec);
  if (ec) throw FatalError("failed to install SIGTERM handler", ec.message());
  hold_subscription_until_exit();
  wait_next();
}

void ShutdownWatch::wait_next() {
  // The state is shared with the handler: a signal may be queued for delivery just as the watch
  // is destroyed. After the first signal nothing waits any more; later ones stay queued on the
  // subscription, which keeps them harmless.
  signals_->async_wait([state = state_, this](const boost::system::error_code& ec, int signal_number) {
    if (ec == asio::error::operation_aborted || !state->on_shutdown) return;
    if (ec || (signal_number != SIGINT && signal_number != SIGTERM)) {
      wait_next();
      return;
    }
    state->requested = true;
    if (signal_number == SIGINT) {
      spdlog::info("Received SIGINT, shutting down...");
    } else {
      spdlog::info("Received SIGTERM, shutting down...");
    }
    const auto on_shutdown = std::move(state->on_shutdown);
    state->on_shutdown = nullptr;
    on_shutdown();
  });
}

}  // namespace velk::host
