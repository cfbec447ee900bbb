#pragma once
#include <boost/asio/awaitable.hpp>

#include "host/io_pool.hpp"

namespace velk::host {

// How the serve routine ended, which the exit status tells a supervisor.
enum class ServeEnd {
  signalled,      // SIGINT or SIGTERM: an orderly stop
  accept_failed,  // accepting failed in a way that will not pass: a restart may cure it
};

// The serve routine: logging, route table, service directory and socket, then the accept loop
// until SIGINT, SIGTERM or a failed accept; removes the socket file and returns how it ended.
// Start-up failures are thrown (FatalError, or InitTracingError from the logging set-up) for main
// to end the process with. Runs on the pool's first loop, which accepts every connection and
// hands it to the loop that serves the fewest (host/accept_loop.hpp).
boost::asio::awaitable<ServeEnd> run_serve(IoPool& pool);

}  // namespace velk::host
