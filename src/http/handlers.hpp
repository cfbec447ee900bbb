#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace velk::http {

// The route handlers, each of the shape `Handler` (http/request.hpp). The daemon probe's is in
// http/daemon_probe.hpp.

// Built-in text goes out gzip-coded, with `content-encoding: gzip` and `vary: accept-encoding`
// after the other headers, when the request's accept-encoding allows it (gzip_allowed); any
// other request gets the uncoded answer, which carries neither header.

// The dashboard page, with the request's base path (http/base_path.hpp) escaped at its two
// insertion points.
boost::asio::awaitable<Response> index_handler(Request request);

// The icon, without cache-control.
boost::asio::awaitable<Response> favicon_handler(Request request);

boost::asio::awaitable<Response> health_handler(Request request);
boost::asio::awaitable<Response> manifest_handler(Request request);

// A built-in file by relative name ("css/dashboard.css"); 404 when there is none. The routes
// under /css/, /js/ and /fonts/ call it with their directory put before the capture. `gzip`: the
// client accepts gzip, so a file that has a compressed form is sent in it.
boost::asio::awaitable<Response> static_handler(std::string name, bool gzip = false);

// Whether the request's accept-encoding allows a gzip-coded answer (http/accept_encoding.hpp).
bool gzip_allowed(const Request& request);

// Content type of a built-in file, chosen by the extension of its last path component.
std::string_view content_type_for(std::string_view name);

}  // namespace velk::http
