#include "http/read_readiness.hpp"

#include <boost/asio/async_result.hpp>
#include <tuple>

#include "async/no_throw.hpp"

namespace velk::http {

namespace asio = boost::asio;

void ReadReadiness::drained(Socket& socket) {
  state_->ready = false;
  socket.async_wait(Socket::wait_read, [state = state_](const boost::system::error_code& ec) {
    state->ready = true;
    state->error = ec;
    // The reader waits on the same loop: resuming it here is what a dispatch would do.
    if (state->waiter) std::exchange(state->waiter, nullptr)(ec);
  });
}

asio::awaitable<boost::system::error_code> ReadReadiness::wait() {
  if (state_->ready) co_return std::exchange(state_->error, {});
  auto [ec] = co_await asio::async_initiate<const async::NoThrow, void(boost::system::error_code)>(
      [state = state_](auto handler) { state->waiter = std::move(handler); }, async::no_throw);
  state_->error = {};
  co_return ec;
}

}  // namespace velk::http
