// The daemon's answer (status line, head and body, as any bytes a peer could send) through the
// probe's reading, JSON parsing and compact re-serialisation. A handed-on answer must be valid
// JSON, written compactly with object keys in ascending order (parsing and writing it again
// gives the same bytes); a followed redirect must lead to plain HTTP.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <cstdlib>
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
  } else if (const auto* redirect = std::get_if<velk::http::Redirect>(&outcome)) {
    check(!redirect->target.has_fragment());
    // The probe follows it only to a loopback host; whatever the policy says must be stable.
    const bool loopback = velk::http::is_loopback_host(redirect->target);
    check(loopback == velk::http::is_loopback_host(boost::urls::url(redirect->target.buffer())));
  }
  return 0;
}
