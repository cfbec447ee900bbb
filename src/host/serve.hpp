#pragma once
#include <boost/asio/awaitable.hpp>

#include "host/io_pool.hpp"

namespace velk::host {

// The serve routine: logging, route table, service directory and socket, then the accept loops
// until SIGINT, SIGTERM or a failed accept; removes the socket file and returns. Start-up
// failures are thrown (FatalError, or InitTracingError from the logging set-up) for main to end
// the process with. Runs on the pool's first loop; every loop of the pool accepts and serves
// connections of its own (host/accept_loop.hpp).
boost::asio::awaitable<void> run_serve(IoPool& pool);

}  // namespace velk::host
