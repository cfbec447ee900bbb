#include "host/accept_loop.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>

#include "host/fatal_error.hpp"
#include "http/connection.hpp"

namespace velk::host {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

// How long accepting rests after a failure that means "not now" (out of descriptors, say): long
// enough not to spin on a backlog it cannot take yet, short enough that clients barely notice.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// The accept loop's own event loop: the first of the pool.
constexpr std::size_t kHomeLoop = 0;

stream_protocol::acceptor acceptor_on(asio::io_context& loop, UniqueFd listening) {
  stream_protocol::acceptor acceptor(loop);
  boost::system::error_code ec;
  acceptor.assign(stream_protocol(), listening.get(), ec);
  if (ec) throw FatalError("Failed to bind Unix socket", ec.message());
  listening.release();  // the acceptor closes it now
  return acceptor;
}

}  // namespace

AcceptLoop::AcceptLoop(asio::io_context& home, UniqueFd listening, std::shared_ptr<AcceptShared> shared)
    : acceptor_(acceptor_on(home, std::move(listening))), pause_(home), shared_(std::move(shared)) {}

void AcceptLoop::stop() {
  stopped_ = true;
  boost::system::error_code ignored;  // already closed: nothing is waiting
  acceptor_.cancel(ignored);
  pause_.cancel();
}

asio::awaitable<AcceptEnd> AcceptLoop::run() {
  AcceptEnd end = AcceptEnd::stopped;
  while (!stopped_) {
    // Chosen before the accept, so that the socket is registered straight with the loop that
    // serves it.
    const std::size_t target = shared_->loads.least_loaded(kHomeLoop);
    auto [ec, socket] = co_await acceptor_.async_accept(shared_->loops[target], async::no_throw);
    // A connection accepted in the same moment as the stop is dropped with the rest.
    if (stopped_) break;
    if (!ec) {
      start_serving(target, std::move(socket));
      continue;
    }
    if (!is_transient_accept_error(ec)) {
      spdlog::error("Unix socket accept error: {}", ec.message());
      end = AcceptEnd::failed;
      break;
    }
    error_log_.transient_failure(ec);
    pause_.expires_after(kAcceptPause);
    co_await pause_.async_wait();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  co_return end;
}

void AcceptLoop::start_serving(std::size_t loop, stream_protocol::socket socket) {
  shared_->loads.opened(loop);
  shared_->idle_memory.connection_opened();
  auto start = [shared = shared_, loop, socket = std::move(socket)]() mutable {
    asio::co_spawn(shared->loops[loop], http::serve_connection(std::move(socket)),
                   [shared, loop](const std::exception_ptr&) {
                     shared->loads.closed(loop);
                     shared->idle_memory.connection_closed();
                   });
  };
  // Another loop's connection task is made on that loop's thread, so its frame and buffers come
  // from that thread's heap.
  if (loop == kHomeLoop) {
    start();
  } else {
    asio::post(shared_->loops[loop], std::move(start));
  }
}

}  // namespace velk::host
