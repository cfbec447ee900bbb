// Process entry: ignores SIGPIPE, runs the serve routine on a multi-threaded runtime and exits
// 0 after an orderly shutdown or 101 after a fatal start-up failure.
#include <boost/asio/co_spawn.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "host/io_pool.hpp"
#include "host/serve.hpp"
#include "host/worker_count.hpp"

namespace {

constexpr int kFatalExitStatus = 101;

int fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExitStatus;
}

}  // namespace

int main() {
  // Writing to a connection whose peer has gone must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::exception_ptr failure;
  try {
    velk::host::IoPool pool(velk::host::worker_count(std::getenv("VELK_EMBEDDER_UI_THREADS")));
    boost::asio::co_spawn(pool.main_context(), velk::host::run_serve(pool), [&](std::exception_ptr e) {
      failure = std::move(e);
      // Open connections are dropped without waiting for them.
      pool.stop();
    });
    pool.run();
  } catch (const std::exception& e) {
    return fatal_stop(std::string("Failed building the Runtime: ") + e.what());
  }

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return fatal_stop(e.what());
    } catch (...) {
      return fatal_stop("fatal error");
    }
  }
  return 0;
}
