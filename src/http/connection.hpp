#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "http/router.hpp"

namespace velk::http {

// Largest request head accepted; a larger one is answered 431 and the connection closed.
inline constexpr std::size_t kRequestHeadLimit = 417792;

// Serves HTTP/1.1 on one accepted connection until the peer closes it, an I/O error occurs or a
// request head is refused: requests are read one at a time (request bodies read and dropped),
// routed and answered in order. Errors end the connection silently.
boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router);

// The status for a request that could not be read: 431 for an over-large head, 400 for a
// malformed one, nullopt when the connection simply ended or failed (nothing is answered).
std::optional<unsigned> refusal_status(const boost::system::error_code& read_error);

}  // namespace velk::http
