#include "http/daemon_probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <type_traits>
#include <variant>
#include <vector>

#include "async/no_throw.hpp"
#include "http/daemon_answer.hpp"
#include "http/probe_redirect.hpp"

namespace velk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMaxRedirects = 10;

constexpr std::string_view kUnreachableBody = R"({"phase":"daemon_unreachable","status":"unavailable"})";
constexpr std::string_view kInvalidBody = R"({"error":"invalid response from daemon"})";

// The loopback addresses among `results`: a name that is loopback by its spelling must also
// resolve there, whatever the hosts file says.
std::vector<tcp::endpoint> loopback_endpoints(const tcp::resolver::results_type& results) {
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  return endpoints;
}

// One probe: GET, redirects followed (loopback hosts only), body read and reparsed. No
// time-outs: the caller (the proxy or the browser) bounds a probe that never gets an answer, and
// the probe ends when its client goes away.
//
// Proxy variables of the environment (http_proxy and friends) do not apply: the target is the
// loopback interface, which is never sent through a proxy.
asio::awaitable<AnswerOutcome> probe(std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  boost::urls::url current;
  current.set_scheme_id(boost::urls::scheme::http);
  current.set_host_ipv4(boost::urls::ipv4_address(0x7F000001));
  current.set_port_number(port);
  current.set_path("/health");

  for (int redirects = 0;; ++redirects) {
    if (!is_probe_target(current)) co_return Unreachable{};
    const std::uint16_t target_port = current.has_port() ? current.port_number() : 80;
    const std::string host = current.host_address();  // decoded, IPv6 without brackets

    tcp::resolver resolver(executor);
    auto [resolve_ec, results] = co_await resolver.async_resolve(
        host, std::to_string(target_port), tcp::resolver::numeric_service, async::no_throw);
    if (resolve_ec) co_return Unreachable{};
    const auto endpoints = loopback_endpoints(results);
    tcp::socket socket(executor);
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, async::no_throw);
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
    auto [write_ec, written] = co_await bhttp::async_write(socket, request, async::no_throw);
    if (write_ec) co_return Unreachable{};

    auto outcome = co_await read_daemon_answer(socket, current);
    auto* redirect = std::get_if<Redirect>(&outcome);
    if (redirect == nullptr) co_return outcome;
    if (redirects + 1 > kMaxRedirects) co_return Unreachable{};
    current = std::move(redirect->target);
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

asio::awaitable<Response> daemon_status_handler(Request request) {
  using namespace asio::experimental::awaitable_operators;
  const auto port = parse_daemon_port(std::getenv("VELK_EMBEDDERD_PORT"));
  AnswerOutcome outcome = Unreachable{};
  try {
    if (request.client_gone) {
      // Whichever ends first cancels the other: a client that has gone takes the probe's
      // descriptors with it. Its answer is never read, so it is the unreachable one. (The
      // operator flattens a variant result into its own, so the client's wait is the last
      // alternative.)
      auto first = co_await (probe(port) || request.client_gone());
      std::visit(
          [&outcome]<typename T>(T& value) {
            if constexpr (!std::is_same_v<T, std::monostate>) outcome = std::move(value);
          },
          first);
    } else {
      outcome = co_await probe(port);
    }
  } catch (...) {
    // Resource exhaustion while probing (allocation, sockets) is an unreachable daemon too.
    outcome = Unreachable{};
  }
  if (auto* answer = std::get_if<DaemonAnswer>(&outcome)) {
    co_return Response::with_body(answer->status, "application/json", OwnedText(std::move(answer->json)));
  }
  if (std::holds_alternative<InvalidAnswer>(outcome))
    co_return Response::with_body(502, "application/json", kInvalidBody);
  co_return Response::with_body(503, "application/json", kUnreachableBody);
}

}  // namespace velk::http
