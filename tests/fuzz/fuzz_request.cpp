// A request's bytes, as a client could send them, through the connection: head parser, router,
// handlers, response writer. The bytes go in through one end of a socket pair, the connection
// serves the other end until the client's end of stream, and what comes back must be a sequence
// of well-formed HTTP/1.1 responses, no more of them than requests could have been sent, each with
// the body its head frames unless it answers one of the input's HEAD requests.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/connection.hpp"
#include "stream_pair.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

using velk::fuzz::Socket;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Reads everything the server end sends until it closes.
asio::awaitable<void> receive_all(Socket& client, std::string& out) {
  char chunk[65536];
  for (;;) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), kNoThrow);
    out.append(chunk, n);
    if (ec) co_return;
  }
}

// Parses one response's head at the front of `bytes` and returns the length of the response:
// its head alone when `head_only`, else its head and the body the head frames. 0 when the head is
// malformed or the bytes are cut short. Bodies are stepped over, not copied: a pipelined input
// can ask for thousands of pages, and copying each one made the harness far slower.
std::size_t parse_response(std::string_view bytes, bool head_only) {
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.eager(false);  // stop once the head is parsed
  boost::beast::error_code ec;
  const std::size_t head = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_header_done() || parser.chunked()) return 0;
  if (head_only || parser.is_done()) return head;  // is_done: a status that has no body
  // Without a content-length the body runs to the end of the stream.
  const std::uint64_t body = parser.content_length().value_or(bytes.size() - head);
  if (body > bytes.size() - head) return 0;
  return head + static_cast<std::size_t>(body);
}

// How many HEAD requests the input could hold: every "HEAD " counts, wherever it stands.
std::size_t head_requests(std::string_view input) {
  std::size_t count = 0;
  for (auto at = input.find("HEAD "); at != std::string_view::npos; at = input.find("HEAD ", at + 1)) ++count;
  return count;
}

// Parses `bytes` as consecutive responses and aborts on a malformed one; returns how many. An
// answer to HEAD carries a content-length without its body: a response whose head is directly
// followed by another status line (or by nothing) is taken as one of those, but no more of them
// than `heads`, so a body left out of any other answer is caught.
std::size_t check_responses(std::string_view bytes, std::size_t heads) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    std::size_t used = parse_response(bytes, false);
    if (heads > 0) {
      const std::size_t head = parse_response(bytes, true);
      const std::string_view rest = head == 0 ? std::string_view() : bytes.substr(head);
      if (head != 0 && head != used && (rest.empty() || rest.starts_with("HTTP/1.1 "))) {
        used = head;
        --heads;
      }
    }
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
  static asio::io_context context(1);
  auto pair = velk::fuzz::make_stream_pair(context);
  if (!pair) return 0;
  Socket& client = pair->input_end;
  static std::string received;  // its capacity is kept from input to input
  received.clear();
  asio::co_spawn(context, velk::fuzz::send_then_end(client, data, size), asio::detached);
  asio::co_spawn(context, receive_all(client, received), asio::detached);
  asio::co_spawn(context, velk::http::serve_connection(std::move(pair->tested_end)), asio::detached);
  // Returns once the connection has ended and the client has read its end of stream: a
  // connection that never ends is a hang, which libFuzzer reports as a time-out.
  context.run();
  context.restart();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t responses = check_responses(received, head_requests(input));
  // Every response answers a request, and a request takes at least "GET / HTTP/1.1\r\n\r\n"
  // minus what the parser forgives; far fewer bytes than that per response would be a fault.
  if (responses > size / 10 + 1) std::abort();
  return 0;
}
