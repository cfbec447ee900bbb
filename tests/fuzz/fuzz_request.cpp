// A request's bytes, as a client could send them, through the connection: head parser, router,
// handlers, response writer. The bytes go in through one end of a socket pair, the connection
// serves the other end until the client's end of stream, and what comes back must be a sequence
// of well-formed HTTP/1.1 responses, no more of them than requests could have been sent.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/connection.hpp"
#include "http/router.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Reads everything the server end sends until it closes.
std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// Parses one response at the front of `bytes` (its head only when `head_only`); the number of
// bytes it takes, 0 when it is malformed or cut short.
std::size_t parse_response(std::string_view bytes, bool head_only) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(head_only);
  parser.eager(true);
  boost::beast::error_code ec;
  const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_done()) return 0;
  return used;
}

// Parses `bytes` as consecutive responses and aborts on a malformed one; returns how many. An
// answer to HEAD carries a content-length without its body: a response directly followed by
// another status line (or by nothing) is taken as one of those.
std::size_t check_responses(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    std::size_t used = parse_response(bytes, true);
    const std::string_view rest = used == 0 ? std::string_view() : bytes.substr(used);
    if (used == 0 || !(rest.empty() || rest.starts_with("HTTP/1.1 "))) used = parse_response(bytes, false);
    if (used == 0) std::abort();
    ++count;
    bytes.remove_prefix(used);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The daemon probe must not reach a real daemon: port 0 fails at once.
  ::setenv("VELK_EMBEDDERD_PORT", "0", 1);
  ::unsetenv("VELK_EMBEDDER_UI_BASE_PATH");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto router = velk::http::build_route_table();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The client writes from its own thread: a large input must not block against a server that
  // is not reading yet.
  std::thread client([fd = fds[1], data, size] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  asio::io_context context(1);
  asio::local::stream_protocol::socket server(context, asio::local::stream_protocol(), fds[0]);
  asio::co_spawn(context, velk::http::serve_connection(std::move(server), router), asio::detached);
  std::string received;
  std::thread reader([&] { received = read_all(fds[1]); });
  context.run();
  client.join();
  // serve_connection has closed its end; the reader sees end of stream.
  reader.join();
  ::close(fds[1]);

  const std::size_t responses = check_responses(received);
  // Every response answers a request, and a request takes at least "GET / HTTP/1.1\r\n\r\n"
  // minus what the parser forgives; far fewer bytes than that per response would be a fault.
  if (responses > size / 10 + 1) std::abort();
  return 0;
}
