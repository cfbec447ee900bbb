#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace velk::http {

inline constexpr std::uint16_t kDefaultDaemonPort = 8092;

// The daemon port from the value of VELK_EMBEDDERD_PORT (nullptr when unset): an optional single
// '+' then decimal digits only, at most 65535; anything else gives the default.
std::uint16_t parse_daemon_port(const char* env_value);

// Parses one JSON value (nesting at most 128 levels, trailing whitespace allowed) and writes it
// back compactly with object keys in ascending byte order, a repeated key keeping its last value.
// nullopt when the text is not such a value.
std::optional<std::string> reserialize_daemon_json(std::string_view body);

// Probes the daemon's loopback health endpoint and hands its answer on (see daemon_probe.cpp).
boost::asio::awaitable<Response> daemon_status_handler();

}  // namespace velk::http
