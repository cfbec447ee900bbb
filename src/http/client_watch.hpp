#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>

namespace velk::http {

// Starts a wait that completes when the client of a request has gone away
// (Connection::wait_until_client_leaves). Handlers that may wait without a bound of their own
// (the daemon probe) race their work against it.
using ClientGone = std::function<boost::asio::awaitable<void>()>;

}  // namespace velk::http
