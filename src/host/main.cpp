// Process entry: ignores SIGPIPE, runs the serve routine on a multi-threaded runtime and exits
// 0 after an orderly shutdown or 101 after a fatal start-up failure.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "host/serve.hpp"
#include "host/worker_count.hpp"

namespace {

constexpr int kFatalExitStatus = 101;

int fatal_stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  return kFatalExitStatus;
}

}  // namespace

int main() {
  // Writing to a connection whose peer has gone must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const unsigned threads = velk::host::worker_count(std::getenv("VELK_EMBEDDER_UI_THREADS"));
  std::exception_ptr failure;
  try {
    boost::asio::io_context io(static_cast<int>(threads));
    boost::asio::co_spawn(io, velk::host::run_serve(), [&](std::exception_ptr e) {
      failure = e;
      // Stops every runner: open connections are dropped without waiting for them.
      io.stop();
    });

    // The main thread is one of the runners; it is the one that starts the serve routine.
    std::vector<std::thread> runners;
    try {
      for (unsigned i = 1; i < threads; ++i) runners.emplace_back([&io] { io.run(); });
    } catch (const std::exception& e) {
      io.stop();
      for (auto& t : runners) t.join();
      return fatal_stop((std::string("Failed building the Runtime: ") + e.what()).c_str());
    }
    io.run();
    for (auto& t : runners) t.join();
  } catch (const std::exception& e) {
    return fatal_stop((std::string("Failed building the Runtime: ") + e.what()).c_str());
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
