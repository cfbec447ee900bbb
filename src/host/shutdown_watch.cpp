#include "host/shutdown_watch.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

#include "host/fatal_error.hpp"

namespace velk::host {

namespace asio = boost::asio;

void ShutdownWatch::subscribe() {
  signals_.emplace(executor_);
  boost::system::error_code ec;
  signals_->add(SIGINT, ec);
  if (ec) throw FatalError("failed to install Ctrl+C handler", ec.message());
  signals_->add(SIGTERM, ec);
  if (ec) throw FatalError("failed to install SIGTERM handler", ec.message());
}

asio::awaitable<void> ShutdownWatch::wait() {
  if (!signals_) subscribe();
  for (;;) {
    auto [ec, signal_number] = co_await signals_->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;  // cancelled: the accept won this round
    if (ec) continue;
    if (signal_number == SIGINT) {
      spdlog::info("Received SIGINT, shutting down...");
      co_return;
    }
    if (signal_number == SIGTERM) {
      spdlog::info("Received SIGTERM, shutting down...");
      co_return;
    }
  }
}

}  // namespace velk::host
