#pragma once
#include <boost/asio/awaitable.hpp>

namespace velk::host {

// The serve routine: logging, route table, service directory and socket, then the accept loop
// until SIGINT, SIGTERM or a failed accept; removes the socket file and returns. Start-up
// failures are thrown as FatalError.
boost::asio::awaitable<void> run_serve();

}  // namespace velk::host
