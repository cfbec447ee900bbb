#include "host/serve.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "async/no_throw.hpp"
#include "host/accept_loop.hpp"
#include "host/descriptor_limit.hpp"
#include "host/listener.hpp"
#include "host/service_dir.hpp"
#include "host/shutdown_watch.hpp"
#include "host/socket_dir.hpp"
#include "http/builtin_file.hpp"
#include "logging/init_tracing.hpp"

namespace velk::host {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSocketName = "ui.sock";

// Runs an accept loop on every loop of the pool and completes when the last has ended: after
// `stop_all`, or once one of them has met an accept failure that will not pass (and called it).
// A loop that ended by an exception stops the others, and the first such exception is rethrown.
asio::awaitable<void> accept_on_every_loop(const std::vector<std::shared_ptr<AcceptLoop>>& loops,
                                           IoPool& pool, const std::function<void()>& stop_all) {
  struct Ending {
    std::size_t running;
    std::exception_ptr failure;
    async::NoThrowOn<asio::steady_timer> last_ended;
  };
  const auto home = co_await asio::this_coro::executor;
  const auto ending =
      std::make_shared<Ending>(Ending{loops.size(), nullptr, {home, asio::steady_timer::time_point::max()}});
  for (std::size_t i = 0; i < loops.size(); ++i) {
    asio::co_spawn(pool.context(i), loops[i]->run(), [ending, home, &stop_all](const std::exception_ptr& e) {
      if (e) stop_all();
      // The count lives on the serve routine's loop.
      asio::post(home, [ending, e] {
        if (e && !ending->failure) ending->failure = e;
        if (--ending->running == 0) ending->last_ended.cancel();
      });
    });
  }
  while (ending->running > 0) co_await ending->last_ended.async_wait();
  if (ending->failure) std::rethrow_exception(ending->failure);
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

  // Every loop's accepting, which the first SIGINT/SIGTERM or a lasting accept failure ends.
  std::vector<std::shared_ptr<AcceptLoop>> loops;
  const std::function<void()> stop_all = [&loops] {
    for (const auto& loop : loops) loop->stop();
  };
  // Subscribed before the socket exists: anyone who can see the socket can also stop the server
  // in order, and a signal in the moment between bind and the first accept is not lost (its
  // callback runs on this loop, after the accept loops below have been made).
  ShutdownWatch shutdown(co_await asio::this_coro::executor);
  shutdown.start(stop_all);

  // The file large built-in bodies are sent from, made before any request can wait for it.
  spdlog::debug("built-in bodies sent from {}", http::BuiltinFile::instance().description());

  const UniqueFd listener = bind_listener(socket_path, directory.entry_path(kSocketName));
  std::vector<asio::any_io_executor> executors;
  for (std::size_t i = 0; i < pool.size(); ++i) executors.emplace_back(pool.context(i).get_executor());
  const auto shared = std::make_shared<AcceptShared>(std::move(executors));
  shared->end_service = stop_all;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    loops.push_back(std::make_shared<AcceptLoop>(pool.context(i), i, listener.get(), shared));
  }
  spdlog::info("velk_embedder_ui listening on unix:{}", socket_path);

  co_await accept_on_every_loop(loops, pool, stop_all);

  spdlog::info("Cleaning up socket: {}", socket_path);
  directory.remove_entry(kSocketName);
}

}  // namespace velk::host
