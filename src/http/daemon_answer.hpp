#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/no_throw.hpp"
#include "http/probe_redirect.hpp"

namespace velk::http {

// What one exchange with the daemon came to.
struct Unreachable {};    // no answer: no connection, or no complete final head
struct InvalidAnswer {};  // an answer whose body could not be read or is not one JSON value
struct DaemonAnswer {
  unsigned status;
  std::string json;  // the body, written back compactly with sorted keys
};
struct Redirect {
  boost::urls::url target;  // the Location resolved against the URL asked for
};
using AnswerOutcome = std::variant<Unreachable, InvalidAnswer, DaemonAnswer, Redirect>;

// Parses one JSON value (nesting at most 128 levels, trailing whitespace allowed) and writes it
// back compactly with object keys in ascending byte order, a repeated key keeping its last value.
// nullopt when the text is not such a value.
std::optional<std::string> reserialize_daemon_json(std::string_view body);

// True for the statuses whose Location the probe follows.
bool is_followed_redirect(unsigned status);

namespace detail {
// The daemon's body is read whole. A cap far above any health answer keeps a runaway or hostile
// peer from growing one request's memory until the process is killed; a body over it counts as
// a failed read (502), like any other broken answer.
inline constexpr std::uint64_t kMaxDaemonBodyBytes = 64ull * 1024 * 1024;
// Beast's message container cannot hold a header value of 64 KiB or more; a head within this
// limit never has one. A larger head is a failed exchange.
inline constexpr std::uint32_t kMaxDaemonHeadBytes = 64 * 1024;
}  // namespace detail

// Reads the daemon's answer to the request for `current` already sent on `stream`: a head with a
// status under 100 is no answer; interim (1xx) heads are skipped; a followed redirect with a usable Location
// is returned, resolved, without its body; anything else has its body read and reparsed. A template so that
// it runs on the probe's TCP socket and, in the fuzzing harness, on any other stream.
template <typename Stream>
boost::asio::awaitable<AnswerOutcome> read_daemon_answer(Stream& stream, const boost::urls::url& current) {
  namespace bhttp = boost::beast::http;
  boost::beast::flat_buffer buffer;
  for (;;) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(detail::kMaxDaemonBodyBytes);
    parser.header_limit(detail::kMaxDaemonHeadBytes);
    auto [head_ec, head_bytes] = co_await bhttp::async_read_header(stream, buffer, parser, async::no_throw);
    if (head_ec) co_return Unreachable{};

    const unsigned status = parser.get().result_int();
    // The parser takes any three digits; a status under 100 ("071") exists in no version of
    // HTTP and could not be passed on as a status line, so the head counts as no answer.
    if (status < 100) co_return Unreachable{};
    if (status < 200) continue;  // an interim answer: the real one follows
    if (is_followed_redirect(status)) {
      if (auto location = parser.get().find("location"); location != parser.get().end()) {
        if (auto target = redirect_target(current, location->value())) co_return Redirect{std::move(*target)};
      }
    }
    auto [body_ec, body_bytes] = co_await bhttp::async_read(stream, buffer, parser, async::no_throw);
    if (body_ec) co_return InvalidAnswer{};
    auto json = reserialize_daemon_json(parser.get().body());
    if (!json) co_return InvalidAnswer{};
    co_return DaemonAnswer{status, std::move(*json)};
  }
}

}  // namespace velk::http
