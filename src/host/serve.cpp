#include "host/serve.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "host/accept_errors.hpp"
#include "host/descriptor_limit.hpp"
#include "host/fatal_error.hpp"
#include "host/idle_memory.hpp"
#include "host/service_dir.hpp"
#include "host/shutdown_watch.hpp"
#include "host/socket_dir.hpp"
#include "http/connection.hpp"
#include "http/no_throw.hpp"
#include "logging/init_tracing.hpp"

namespace velk::host {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

constexpr std::string_view kSocketName = "ui.sock";

// A non-blocking, close-on-exec Unix stream socket bound to `socket_path` and listening with the
// largest backlog the kernel allows. It is bound through `bind_path`, which names the same place
// in the checked service directory; `socket_path` must still fit a Unix address.
stream_protocol::acceptor bind_listener(const asio::any_io_executor& executor, const std::string& socket_path,
                                        const std::string& bind_path) {
  constexpr std::string_view kBindFailed = "Failed to bind Unix socket";
  stream_protocol::endpoint endpoint;
  try {
    [[maybe_unused]] const stream_protocol::endpoint named(socket_path);  // refuses 108 bytes or more
    endpoint = stream_protocol::endpoint(bind_path);
  } catch (const boost::system::system_error& e) {
    throw FatalError(std::string(kBindFailed), e.code().message());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw FatalError(std::string(kBindFailed), std::system_category().message(errno));

  stream_protocol::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    throw FatalError(std::string(kBindFailed), ec.message());
  }
  if (acceptor.bind(endpoint, ec); ec) throw FatalError(std::string(kBindFailed), ec.message());
  // -1: the kernel raises it to its configured maximum.
  if (acceptor.listen(-1, ec); ec) throw FatalError(std::string(kBindFailed), ec.message());
  return acceptor;
}

// How long accepting rests after a failure that means "not now" (out of descriptors, say): long
// enough not to spin on a backlog it cannot take yet, short enough that clients barely notice.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// The accept error is logged at most this often while failures repeat.
constexpr auto kAcceptErrorLogInterval = std::chrono::seconds(1);

// Accepts until SIGINT/SIGTERM or an accept failure that will not pass, starting one detached
// task per connection on the pool's next worker loop. The signal handler and this loop both run on the
// serve loop's thread, so the handler's cancellation and the checks of `requested()` need no lock.
asio::awaitable<void> accept_loop(stream_protocol::acceptor& acceptor, IoPool& pool,
                                  const ShutdownWatch& shutdown, std::function<void()>& stop_accepting) {
  using http::no_throw;
  http::NoThrowOn<asio::steady_timer> pause(co_await asio::this_coro::executor);
  stop_accepting = [&] {
    acceptor.cancel();
    pause.cancel();
  };
  // The acceptor and the timer go away with this frame; a later signal has nothing to cancel.
  struct Unhook {
    std::function<void()>& hook;
    ~Unhook() { hook = nullptr; }
  } unhook{stop_accepting};
  std::optional<std::chrono::steady_clock::time_point> last_error_logged;
  // Shared with the connections, which may end after this loop has returned.
  const auto idle_memory = std::make_shared<IdleMemoryRelease>();
  while (!shutdown.requested()) {
    auto [ec, socket] = co_await acceptor.async_accept(pool.next_executor(), no_throw);
    // A connection accepted in the same moment as the signal is dropped with the rest.
    if (shutdown.requested()) break;
    if (!ec) {
      idle_memory->connection_opened();
      // The connection's task is made on its worker's thread, so its frame and buffers come from
      // that thread's heap and not from among the serve loop's long-lived records (io_pool.hpp).
      auto connection_executor = socket.get_executor();
      asio::post(connection_executor, [socket = std::move(socket), idle_memory]() mutable {
        auto executor = socket.get_executor();
        asio::co_spawn(executor, http::serve_connection(std::move(socket)),
                       [idle_memory](const std::exception_ptr&) { idle_memory->connection_closed(); });
      });
      continue;
    }
    if (!is_transient_accept_error(ec)) {
      spdlog::error("Unix socket accept error: {}", ec.message());
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!last_error_logged || now - *last_error_logged >= kAcceptErrorLogInterval) {
      spdlog::error("Unix socket accept error: {}", ec.message());
      last_error_logged = now;
    }
    pause.expires_after(kAcceptPause);
    co_await pause.async_wait();
  }
}

}  // namespace

asio::awaitable<void> run_serve(IoPool& pool) {
  logging::init_tracing();
  if (const auto limit = raise_descriptor_limit()) {
    spdlog::debug("open descriptor limit: {}", *limit);
  }

  const std::string service_dir = resolve_service_dir();
  const std::string socket_path = join_path(service_dir, kSocketName);
  const ServiceDir directory(service_dir);
  // A socket left by an earlier run; every outcome (none there, no permission...) is ignored.
  directory.remove_entry(kSocketName);

  const auto executor = co_await asio::this_coro::executor;
  // Subscribed before the socket exists: anyone who can see the socket can also stop the server
  // in order, and a signal in the moment between bind and the first accept is not lost.
  ShutdownWatch shutdown(executor);
  std::function<void()> stop_accepting;  // set by the accept loop while it runs
  shutdown.start([&] {
    if (stop_accepting) stop_accepting();
  });
  auto acceptor = bind_listener(executor, socket_path, directory.entry_path(kSocketName));
  spdlog::info("velk_embedder_ui listening on unix:{}", socket_path);

  co_await accept_loop(acceptor, pool, shutdown, stop_accepting);

  spdlog::info("Cleaning up socket: {}", socket_path);
  directory.remove_entry(kSocketName);
}

}  // namespace velk::host
