#include "http/daemon_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <variant>

#include "http/utf8.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMaxJsonDepth = 128;
constexpr int kMaxRedirects = 10;
// The daemon's body is read whole. A cap far above any health answer keeps a runaway or hostile
// peer from growing one request's memory until the process is killed; a body over it counts as
// a failed read (502), like any other broken answer.
constexpr std::uint64_t kMaxDaemonBodyBytes = 64ull * 1024 * 1024;

constexpr std::uint32_t kMaxDaemonHeadBytes = 64 * 1024;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kUnreachableBody = R"({"phase":"daemon_unreachable","status":"unavailable"})";
constexpr std::string_view kInvalidBody = R"({"error":"invalid response from daemon"})";

struct Unreachable {};
struct InvalidAnswer {};
struct DaemonAnswer {
  unsigned status;
  std::string json;
};
using ProbeOutcome = std::variant<Unreachable, InvalidAnswer, DaemonAnswer>;

bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target, resolved against the current URL; nullopt when the Location header is
// not a usable URI reference, in which case the answer is taken as it stands.
std::optional<boost::urls::url> redirect_target(const boost::urls::url& current, std::string_view location) {
  if (!is_valid_utf8(location)) return std::nullopt;
  auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) return std::nullopt;
  boost::urls::url next;
  if (!boost::urls::resolve(current, *reference, next)) return std::nullopt;
  next.remove_fragment();
  return next;
}

// One probe: GET, redirects followed, body read and reparsed. No time-outs: the caller (the
// proxy or the browser) bounds a probe that never gets an answer.
//
// Proxy variables of the environment (http_proxy and friends) do not apply: the target is the
// loopback interface, which is never sent through a proxy.
asio::awaitable<ProbeOutcome> probe(std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  boost::urls::url current;
  current.set_scheme_id(boost::urls::scheme::http);
  current.set_host_ipv4(boost::urls::ipv4_address(0x7F000001));
  current.set_port_number(port);
  current.set_path("/health");

  for (int redirects = 0;; ++redirects) {
    if (current.scheme_id() != boost::urls::scheme::http || !current.has_authority()) co_return Unreachable{};
    const std::uint16_t target_port = current.has_port() ? current.port_number() : 80;
    const std::string host = current.host_address();  // decoded, IPv6 without brackets
    if (host.empty()) co_return Unreachable{};

    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(target_port),
                                                                   tcp::resolver::numeric_service, kNoThrow);
    if (resolve_ec) co_return Unreachable{};
    tcp::socket socket(executor);
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, kNoThrow);
    if (connect_ec) co_return Unreachable{};

    std::string target(current.encoded_path());
    if (target.empty()) target = "/";
    if (current.has_query()) target += "?" + std::string(current.encoded_query());
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, target, 11};
    // The default port of plain HTTP is left out of the host header.
    std::string host_header(current.encoded_host());
    if (target_port != 80) host_header += ":" + std::to_string(target_port);
    request.set("host", host_header);
    request.set("accept", "*/*");
    auto [write_ec, written] = co_await bhttp::async_write(socket, request, kNoThrow);
    if (write_ec) co_return Unreachable{};

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxDaemonBodyBytes);
    // Beast's message container cannot hold a header value of 64 KiB or more; a head within this
    // limit never has one. A larger head is a failed exchange.
    parser.header_limit(kMaxDaemonHeadBytes);
    auto [head_ec, head_bytes] = co_await bhttp::async_read_header(socket, buffer, parser, kNoThrow);
    if (head_ec) co_return Unreachable{};

    const unsigned status = parser.get().result_int();
    if (is_followed_redirect(status)) {
      if (auto location = parser.get().find("location"); location != parser.get().end()) {
        if (auto next = redirect_target(current, location->value())) {
          if (redirects + 1 > kMaxRedirects) co_return Unreachable{};
          current = std::move(*next);
          continue;
        }
      }
    }

    auto [body_ec, body_bytes] = co_await bhttp::async_read(socket, buffer, parser, kNoThrow);
    if (body_ec) co_return InvalidAnswer{};
    auto json = reserialize_daemon_json(parser.get().body());
    if (!json) co_return InvalidAnswer{};
    co_return DaemonAnswer{status, std::move(*json)};
  }
}

}  // namespace

std::uint16_t parse_daemon_port(const char* env_value) {
  if (env_value == nullptr) return kDefaultDaemonPort;
  std::string_view text(env_value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultDaemonPort;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultDaemonPort;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return kDefaultDaemonPort;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> reserialize_daemon_json(std::string_view body) {
  struct TooDeep {};
  // The callback sees every container opening with the number of containers around it.
  auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    const auto value = nlohmann::json::parse(body.begin(), body.end(), limit_depth);
    return value.dump();
  } catch (...) {
    return std::nullopt;
  }
}

asio::awaitable<Response> daemon_status_handler() {
  const auto port = parse_daemon_port(std::getenv("VELK_EMBEDDERD_PORT"));
  ProbeOutcome outcome = Unreachable{};
  try {
    outcome = co_await probe(port);
  } catch (...) {
    // Resource exhaustion while probing (allocation, sockets) is an unreachable daemon too.
    outcome = Unreachable{};
  }
  if (auto* answer = std::get_if<DaemonAnswer>(&outcome)) {
    co_return Response::text(answer->status, "application/json", std::move(answer->json));
  }
  if (std::holds_alternative<InvalidAnswer>(outcome))
    co_return Response::fixed(502, "application/json", kInvalidBody);
  co_return Response::fixed(503, "application/json", kUnreachableBody);
}

}  // namespace velk::http
