#include "host/serve.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <vector>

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

}  // namespace

asio::awaitable<ServeEnd> run_serve(IoPool& pool) {
  logging::init_tracing();
  if (const auto limit = raise_descriptor_limit()) {
    spdlog::debug("open descriptor limit: {}", *limit);
  }

  const std::string service_dir = resolve_service_dir();
  const std::string socket_path = join_path(service_dir, kSocketName);
  const ServiceDir directory(service_dir);
  // A socket left by an earlier run; every outcome (none there, no permission...) is ignored.
  directory.remove_entry(kSocketName);

  // The accepting, which the first SIGINT/SIGTERM or a lasting accept failure ends.
  std::optional<AcceptLoop> accepting;
  // Subscribed before the socket exists: anyone who can see the socket can also stop the server
  // in order, and a signal in the moment between bind and the first accept is not lost (its
  // callback runs on this loop, once this routine waits in the accept loop below).
  ShutdownWatch shutdown(co_await asio::this_coro::executor);
  shutdown.start([&accepting] {
    if (accepting) accepting->stop();
  });

  // The file large built-in bodies are sent from, made before any request can wait for it.
  spdlog::debug("built-in bodies sent from {}", http::BuiltinFile::instance().description());

  std::vector<asio::any_io_executor> executors;
  for (std::size_t i = 0; i < pool.size(); ++i) executors.emplace_back(pool.context(i).get_executor());
  accepting.emplace(pool.main_context(), bind_listener(socket_path, directory.entry_path(kSocketName)),
                    std::make_shared<AcceptShared>(std::move(executors)));
  spdlog::info("velk_embedder_ui listening on unix:{}", socket_path);

  const AcceptEnd end = co_await accepting->run();

  spdlog::info("Cleaning up socket: {}", socket_path);
  directory.remove_entry(kSocketName);
  co_return end == AcceptEnd::failed ? ServeEnd::accept_failed : ServeEnd::signalled;
}

}  // namespace velk::host
