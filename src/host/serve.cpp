#include "host/serve.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/fatal_error.hpp"
#include "host/shutdown_watch.hpp"
#include "host/socket_dir.hpp"
#include "http/connection.hpp"
#include "http/router.hpp"
#include "logging/init_tracing.hpp"

namespace velk::host {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

namespace {

// Creates the directory and its missing parents, mode 0777 before the umask; an existing
// directory is fine.
void create_service_dir(const std::string& service_dir) {
  std::error_code ec;
  std::filesystem::create_directories(service_dir, ec);
  if (ec && !std::filesystem::is_directory(service_dir)) {
    throw FatalError("Failed to create service socket directory", ec.message());
  }
}

// A non-blocking, close-on-exec Unix stream socket bound to `socket_path` and listening with the
// largest backlog the kernel allows.
stream_protocol::acceptor bind_listener(const asio::any_io_executor& executor,
                                        const std::string& socket_path) {
  constexpr std::string_view kBindFailed = "Failed to bind Unix socket";
  stream_protocol::endpoint endpoint;
  try {
    endpoint = stream_protocol::endpoint(socket_path);  // refuses paths of 108 bytes or more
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

// Accepts until SIGINT/SIGTERM or a failed accept, starting one detached task per connection on
// the pool's next loop. Only the main loop's thread runs this, so the two waits raced here (and
// the cancellation of the loser) never run on two threads at once.
asio::awaitable<void> accept_loop(stream_protocol::acceptor& acceptor,
                                  std::shared_ptr<const http::Router> router, IoPool& pool) {
  ShutdownWatch shutdown(co_await asio::this_coro::executor);
  for (;;) {
    auto next = co_await (acceptor.async_accept(pool.next_executor(), asio::as_tuple(asio::use_awaitable)) ||
                          shutdown.wait());
    if (next.index() == 1) co_return;  // SIGINT or SIGTERM
    auto [ec, socket] = std::move(std::get<0>(next));
    if (ec) {
      spdlog::error("Unix socket accept error: {}", ec.message());
      co_return;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, http::serve_connection(std::move(socket), router), asio::detached);
  }
}

}  // namespace

asio::awaitable<void> run_serve(IoPool& pool) {
  logging::init_tracing();
  const auto router = http::build_route_table();

  const std::string service_dir = resolve_service_dir();
  const std::string socket_path = join_path(service_dir, "ui.sock");
  create_service_dir(service_dir);
  // A socket left by an earlier run; every outcome (none there, no permission...) is ignored.
  ::unlink(socket_path.c_str());

  const auto executor = co_await asio::this_coro::executor;
  auto acceptor = bind_listener(executor, socket_path);
  spdlog::info("velk_embedder_ui listening on unix:{}", socket_path);

  co_await accept_loop(acceptor, router, pool);

  spdlog::info("Cleaning up socket: {}", socket_path);
  ::unlink(socket_path.c_str());
}

}  // namespace velk::host
