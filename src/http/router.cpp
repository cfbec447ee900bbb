/*
 * Turns a request head into a response: path_of cuts the path out of the target, match_route finds
 * its row, and route decodes the capture, checks it and awaits the row's handler. Matching comes
 * before decoding, so an escaped slash cannot change which row is chosen. The path and the capture
 * are views into the target's bytes, which must stay alive until the capture has been decoded.
 */
#include "http/router.hpp"

#include <array>
#include <boost/url/parse.hpp>

#include "http/daemon_probe.hpp"
#include "http/handlers.hpp"
#include "http/percent_decode.hpp"
#include "text_io/utf8.hpp"

namespace velk::http {

namespace bhttp = boost::beast::http;

namespace {

// Every route, in registration order. A new route is one row here plus its handler. Every route
// answers GET, and HEAD through the same handler.
constexpr std::array kRoutes{
    Route{"/", PathMatch::exact, index_handler},
    Route{"/health", PathMatch::exact, health_handler},
    Route{"/daemon-status", PathMatch::exact, daemon_status_handler},
    Route{"/.well-known/velkservice.json", PathMatch::exact, manifest_handler},
    Route{"/favicon.svg", PathMatch::exact, favicon_handler},
    Route{"/css/", PathMatch::prefix,
          [](Request r) { return static_handler("css/" + r.path, gzip_allowed(r)); }},
    Route{"/js/", PathMatch::prefix,
          [](Request r) { return static_handler("js/" + r.path, gzip_allowed(r)); }},
    Route{"/fonts/", PathMatch::prefix,
          [](Request r) { return static_handler("fonts/" + r.path, gzip_allowed(r)); }},
};

constexpr BorrowedText kInvalidPathBody = "Invalid URL: Invalid UTF-8 in `path`";

Response method_not_allowed() {
  Response r = Response::empty(405);
  r.headers.push_back({"allow", "GET,HEAD"});
  return r;
}

}  // namespace

std::optional<RouteMatch> match_route(std::string_view path) {
  for (const auto& row : kRoutes) {
    if (row.match == PathMatch::exact && path == row.path) return RouteMatch{&row, {}};
    // The size test asks for at least one byte after the prefix: "/css/" alone matches no row,
    // while "/css/a.css" gives the capture "a.css".
    if (row.match == PathMatch::prefix && path.size() > row.path.size() && path.starts_with(row.path))
      return RouteMatch{&row, path.substr(row.path.size())};
  }
  return std::nullopt;
}

std::optional<std::string_view> path_of(std::string_view target) {
  // "/a?b=1" gives "/a"; without a '?', find returns npos and substr keeps the whole target.
  if (target.starts_with('/')) return target.substr(0, target.find('?'));
  // Absolute form ("http://host/path?q"), which proxies may send.
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || !url->has_authority()) return std::nullopt;
  const auto path = url->encoded_path();
  // An absolute URL may end right after its host; the empty path then counts as the root, so the
  // index row matches.
  if (path.empty()) return std::string_view("/");
  return std::string_view(path.data(), path.size());
}

boost::asio::awaitable<Response> route(RequestHead head, ClientGone client_gone) {
  const auto path = path_of(head.target);
  const auto match = path ? match_route(*path) : std::nullopt;
  if (!match) co_return Response::empty(404);
  // Checked after the path, so a POST to an unknown path gets 404 and a POST to "/health" gets
  // 405.
  if (head.method != bhttp::verb::get && head.method != bhttp::verb::head) co_return method_not_allowed();

  // The values are matched to Request's members by position, so their order here must follow the
  // declaration.
  Request request{head.method, percent_decode_lenient(match->capture), head.forwarded_prefix,
                  head.accept_encoding, std::move(client_gone)};
  // An exact route captures nothing, which is valid UTF-8.
  if (!text_io::is_valid_utf8(request.path))
    co_return Response::with_body(400, "text/plain; charset=utf-8", kInvalidPathBody);
  co_return co_await match->route->handler(std::move(request));
}

}  // namespace velk::http
