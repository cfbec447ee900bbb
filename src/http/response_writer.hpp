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

// How a response goes out for the request it answers.
struct Framing {
  bool head_only = false;  // HEAD: content-length gives the body's size, but the body is left out
  ConnectionHeader connection = ConnectionHeader::none;
};

// Writes one response: the head, formatted into `head_buffer` (reused across responses), then the
// body's pieces straight from where they live, as gather writes from memory, except that a large
// built-in range goes by sendfile from the file that holds it (http/builtin_file.hpp). The one
// place where response bytes reach a socket. Bytes go out by direct non-blocking calls; the loop
// is waited on only while the socket is full.
boost::asio::awaitable<boost::system::error_code> send_response(
    boost::asio::local::stream_protocol::socket& socket, const Response& response, Framing framing,
    std::string& head_buffer);

}  // namespace velk::http
