#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace velk::http {

// A connection header the response must carry: when an HTTP/1.0 client asked to keep the
// connection, or when the server closes it after this response.
enum class ConnectionHeader { none, keep_alive, close };

// The current time as an HTTP date ("Tue, 15 Dec 2026 03:26:31 GMT"). Formatted at most once per
// second per thread, because every response carries it.
std::string_view http_date_now();

// Status line and headers: the response's own headers, then content-length, the connection
// header if any and date. `out` is cleared first and reused across responses.
void format_response_head(const Response& response, std::size_t content_length, ConnectionHeader connection,
                          std::string& out);

// Writes one response: the head, then the body's runs straight from where they live, as gather
// writes from memory, except that a large built-in run goes by sendfile from the file that holds
// the built-in bytes (http/builtin_file.hpp). With `head_only` (HEAD) the body is left out but
// content-length still gives its size. The one place where response bytes reach a socket.
// Bytes go out by direct non-blocking calls; the loop is waited on only while the socket is full.
boost::asio::awaitable<boost::system::error_code> write_response(
    boost::asio::local::stream_protocol::socket& socket, const Response& response, bool head_only,
    ConnectionHeader connection, std::string& head_buffer);

}  // namespace velk::http
