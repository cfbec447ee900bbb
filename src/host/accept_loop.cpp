#include "host/accept_loop.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "host/fatal_error.hpp"
#include "http/connection.hpp"

namespace velk::host {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

// How long accepting rests after a failure that means "not now" (out of descriptors, say): long
// enough not to spin on a backlog it cannot take yet, short enough that clients barely notice.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

stream_protocol::acceptor acceptor_on(asio::io_context& loop, int listening_fd) {
  constexpr const char* kBindFailed = "Failed to bind Unix socket";
  UniqueFd own(::fcntl(listening_fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) throw FatalError(kBindFailed, std::system_category().message(errno));
  stream_protocol::acceptor acceptor(loop);
  boost::system::error_code ec;
  acceptor.assign(stream_protocol(), own.get(), ec);
  if (ec) throw FatalError(kBindFailed, ec.message());
  own.release();  // the acceptor closes it now
  return acceptor;
}

}  // namespace

AcceptLoop::AcceptLoop(asio::io_context& loop, std::size_t index, int listening_fd,
                       std::shared_ptr<AcceptShared> shared)
    : acceptor_(acceptor_on(loop, listening_fd)), pause_(loop), shared_(std::move(shared)), index_(index) {}

void AcceptLoop::stop() {
  // Weak: a stop that arrives after run() has ended finds nothing left to stop, and the loop's
  // queue does not keep its acceptor alive until the loop is torn down.
  asio::post(acceptor_.get_executor(), [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    self->stopped_ = true;
    self->acceptor_.cancel();
    self->pause_.cancel();
  });
}

asio::awaitable<void> AcceptLoop::run() {
  while (!stopped_) {
    // Chosen before the accept, so that the socket is registered straight with the loop that
    // serves it.
    const std::size_t target = shared_->loads.least_loaded(index_);
    auto [ec, socket] = co_await acceptor_.async_accept(shared_->loops[target], async::no_throw);
    // A connection accepted in the same moment as the stop is dropped with the rest.
    if (stopped_) break;
    if (!ec) {
      shared_->loads.opened(target);
      shared_->idle_memory.connection_opened();
      auto start = [shared = shared_, target, socket = std::move(socket)]() mutable {
        asio::co_spawn(shared->loops[target], http::serve_connection(std::move(socket)),
                       [shared, target](const std::exception_ptr&) {
                         shared->loads.closed(target);
                         shared->idle_memory.connection_closed();
                       });
      };
      // Another loop's connection task is made on that loop's thread, so its frame and buffers
      // come from that thread's heap.
      if (target == index_) {
        start();
      } else {
        asio::post(shared_->loops[target], std::move(start));
      }
      continue;
    }
    if (!is_transient_accept_error(ec)) {
      spdlog::error("Unix socket accept error: {}", ec.message());
      shared_->end_service();
      break;
    }
    shared_->error_log.transient_failure(ec);
    pause_.expires_after(kAcceptPause);
    co_await pause_.async_wait();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace velk::host
