// The daemon's answer (status line, head and body, as any bytes a peer could send) through the
// probe's reading, JSON parsing and compact re-serialisation. A handed-on answer must be the
// value of the final answer's body, written compactly with object keys in ascending order
// (parsing and writing it again gives the same bytes); a followed redirect must lead to plain
// HTTP on a loopback address or "localhost".
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/daemon_answer.hpp"
#include "http/probe_redirect.hpp"
#include "stream_pair.hpp"

namespace {

namespace asio = boost::asio;

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads JSON text in the order it is written and records whether the keys of every object
// come in strictly ascending byte order (so no key twice). It looks at the text itself, not at
// a parsed value, whose own object type would put any keys in order.
class KeyOrderCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool sorted = true;

  bool start_object(std::size_t) override {
    last_key_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    auto& last = last_key_.back();
    if (last && !(*last < key)) sorted = false;
    last = key;
    return true;
  }
  bool end_object() override {
    last_key_.pop_back();
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    sorted = false;
    return false;
  }

 private:
  std::vector<std::optional<std::string>> last_key_;
};

bool keys_sorted(const std::string& json_text) {
  KeyOrderCheck check;
  return nlohmann::json::sax_parse(json_text, &check) && check.sorted;
}

// The body of the first answer in `bytes` that is not interim (1xx), parsed apart from the probe
// from the bytes sent; nullopt when there is none.
std::optional<std::string> final_body(std::string_view bytes) {
  namespace bhttp = boost::beast::http;
  while (!bytes.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done() && used < bytes.size()) {
      const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
      used += n;
      if (ec == bhttp::error::need_more) break;
      if (ec) return std::nullopt;
    }
    if (!parser.is_header_done()) return std::nullopt;
    if (parser.get().result_int() >= 200) {
      // A body that runs to the end of the stream ends there.
      if (!parser.is_done()) parser.put_eof(ec);
      if (ec || !parser.is_done()) return std::nullopt;
      return parser.get().body();
    }
    bytes.remove_prefix(used);
  }
  return std::nullopt;
}

// Whether the host is loopback, read by asio's address parser rather than the probe's own rule.
bool loopback_by_address(const boost::urls::url& url) {
  std::string host = url.host_address();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) return address.is_loopback();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost";
}

using velk::fuzz::Socket;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context context(1);
  auto pair = velk::fuzz::make_stream_pair(context);
  if (!pair) return 0;
  Socket& probe_end = pair->tested_end;

  boost::urls::url current;
  current.set_scheme_id(boost::urls::scheme::http);
  current.set_host_ipv4(boost::urls::ipv4_address(0x7F000001));
  current.set_port_number(8092);
  current.set_path("/health");

  velk::http::AnswerOutcome outcome = velk::http::Unreachable{};
  asio::co_spawn(context, velk::fuzz::send_then_end(pair->input_end, data, size), asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        outcome = co_await velk::http::read_daemon_answer(probe_end, current);
        // The probe stops reading once it has its answer; closing its end lets a write still
        // pending on the daemon's end fail, so the loop runs out.
        probe_end.close();
      },
      asio::detached);
  context.run();
  context.restart();

  if (const auto* answer = std::get_if<velk::http::DaemonAnswer>(&outcome)) {
    check(answer->status >= 200 && answer->status <= 999);
    check(nlohmann::json::accept(answer->json));
    check(nlohmann::json::parse(answer->json).dump() == answer->json);
    check(keys_sorted(answer->json));
    check(velk::http::reserialize_daemon_json(answer->json) == answer->json);
    // The same value as the body sent.
    const auto body = final_body(std::string_view(reinterpret_cast<const char*>(data), size));
    check(body.has_value());
    check(nlohmann::json::parse(*body, nullptr, false) == nlohmann::json::parse(answer->json));
  } else if (const auto* redirect = std::get_if<velk::http::Redirect>(&outcome)) {
    check(!redirect->target.has_fragment());
    // Followed only over plain HTTP to a loopback host.
    if (velk::http::is_probe_target(redirect->target)) {
      check(redirect->target.scheme_id() == boost::urls::scheme::http);
      check(loopback_by_address(redirect->target));
    }
  }
  return 0;
}
