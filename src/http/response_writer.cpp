#include "http/response_writer.hpp"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/container/static_vector.hpp>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "http/builtin_file.hpp"
#include "http/wait_for_room.hpp"

namespace velk::http {

namespace asio = boost::asio;

namespace {

void append_number(std::string& out, std::size_t value) {
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end);
}

std::string_view reason_phrase(unsigned status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (reason == "<unknown-status>") return {};  // a code without a registered phrase
  return {reason.data(), reason.size()};
}

using GatherList =
    boost::container::static_vector<asio::const_buffer, 1 + decltype(Response::body)::static_capacity>;

// Drops the first `written` bytes from the front of `buffers`.
void consume(GatherList& buffers, std::size_t written) {
  std::size_t done = 0;
  while (done < buffers.size() && written >= buffers[done].size()) written -= buffers[done++].size();
  buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(done));
  if (!buffers.empty()) buffers.front() += written;
}

// Writes every buffer with one gather write while the socket takes them all, which is the usual
// case, and waits on the loop for room only when it is full. A write that goes through the loop
// even when it completes at once costs an extra turn of the loop (and a poll of its event queue)
// on every response.
asio::awaitable<boost::system::error_code> send_gathered(asio::local::stream_protocol::socket& socket,
                                                         GatherList& buffers) {
  // write_some must return would_block instead of blocking the thread; the connection normally
  // made the socket non-blocking already, and asking first saves a system call.
  if (!socket.non_blocking()) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) co_return ec;
  }
  while (!buffers.empty()) {
    boost::system::error_code ec;
    const std::size_t written = socket.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    consume(buffers, written);
    if (buffers.empty()) break;
    // Refused, or only part taken: the socket is full, and asking again at once would be refused.
    if (auto wait_ec = co_await wait_for_room(socket)) co_return wait_ec;
  }
  co_return boost::system::error_code{};
}

}  // namespace

std::string_view http_date_now() {
  thread_local std::time_t cached_second = -1;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Fixed English names: the date format must not follow the locale.
    const int n = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                kDays.at(utc.tm_wday), utc.tm_mday, kMonths.at(utc.tm_mon),
                                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    length = n > 0 ? static_cast<std::size_t>(n) : 0;
    cached_second = now;
  }
  return {text.data(), length};
}

void format_response_head(const Response& response, std::size_t content_length, ConnectionHeader connection,
                          std::string& out) {
  out.clear();
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  for (const auto& header : response.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  out += "content-length: ";
  append_number(out, content_length);
  out += "\r\n";
  if (connection == ConnectionHeader::keep_alive) out += "connection: keep-alive\r\n";
  if (connection == ConnectionHeader::close) out += "connection: close\r\n";
  out += "date: ";
  out += http_date_now();
  out += "\r\n\r\n";
}

asio::awaitable<boost::system::error_code> send_response(asio::local::stream_protocol::socket& socket,
                                                         const Response& response, Framing framing,
                                                         std::string& head_buffer) {
  format_response_head(response, response.body_size(), framing.connection, head_buffer);
  GatherList buffers;
  buffers.push_back(asio::buffer(head_buffer));
  if (!framing.head_only) {
    for (const auto& piece : response.body) {
      // A large built-in range goes by sendfile, after what was gathered before it; everything
      // else is gathered.
      const auto* builtin = std::get_if<BuiltinRange>(&piece);
      if (builtin != nullptr && builtin->file != nullptr && builtin->bytes.size() >= kSendfileMinimum) {
        if (auto ec = co_await send_gathered(socket, buffers)) co_return ec;
        if (auto ec = co_await send_builtin(socket, *builtin)) co_return ec;
        continue;
      }
      const auto bytes = bytes_of(piece);
      if (!bytes.empty()) buffers.push_back(asio::buffer(bytes.data(), bytes.size()));
    }
  }
  co_return co_await send_gathered(socket, buffers);
}

}  // namespace velk::http
