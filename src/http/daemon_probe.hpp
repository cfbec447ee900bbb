#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/daemon_answer.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace velk::http {

inline constexpr std::uint16_t kDefaultDaemonPort = 8092;

// The daemon port from the value of VELK_EMBEDDERD_PORT (nullptr when unset): an optional single
// '+' then decimal digits only, at most 65535; anything else gives the default.
std::uint16_t parse_daemon_port(const char* env_value);

// Probes the daemon's loopback health endpoint and hands its answer on (see daemon_probe.cpp).
// The probe is given up (and its connection closed) as soon as the request's `client_gone`
// completes; without one it runs until the daemon answers or fails.
boost::asio::awaitable<Response> daemon_status_handler(Request request);

}  // namespace velk::http
