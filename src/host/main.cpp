// Process entry: ignores SIGPIPE, runs the serve routine on a multi-threaded runtime and exits
// 0 after an orderly shutdown or 1 after accepting failed for good (both once the queued log
// records are written out, or a second has passed), or 101 after a fatal start-up failure.
#include <boost/asio/co_spawn.hpp>
#include <chrono>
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
#include "logging/init_tracing.hpp"

namespace {

constexpr int kFatalExitStatus = 101;
// Not 0: the server stopped serving, which a supervisor must take for a failure and restart it.
// Not 101 either, which says a restart would not help.
constexpr int kAcceptFailedExitStatus = 1;
constexpr std::chrono::seconds kLogWriteOutBound{1};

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
  auto end = velk::host::ServeEnd::signalled;
  try {
    velk::host::IoPool pool(velk::host::worker_count(std::getenv("VELK_EMBEDDER_UI_THREADS")));
    boost::asio::co_spawn(pool.main_context(), velk::host::run_serve(pool),
                          [&](std::exception_ptr e, velk::host::ServeEnd how) {
                            failure = std::move(e);
                            end = how;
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
  // What the writer has not written out yet (it writes after a short idle time) gets a bounded
  // wait: the clean-up lines must reach the files, but a stalled disk must not hold the exit.
  velk::logging::finish_tracing(kLogWriteOutBound);
  return end == velk::host::ServeEnd::accept_failed ? kAcceptFailedExitStatus : 0;
}
