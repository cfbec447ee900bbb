#include "http/router.hpp"

#include <array>
#include <boost/url/parse.hpp>

#include "http/base_path.hpp"
#include "http/daemon_probe.hpp"
#include "http/handlers.hpp"
#include "http/percent_decode.hpp"
#include "text_io/utf8.hpp"

namespace velk::http {

namespace bhttp = boost::beast::http;

namespace {

struct ExactRoute {
  std::string_view path;
  RouteTarget target;
};

struct WildcardRoute {
  std::string_view prefix;  // "/css/" matches "/css/<one or more bytes>"
  RouteTarget target;
  std::string_view asset_dir;
};

constexpr std::array<ExactRoute, 5> kExactRoutes{{
    {"/", RouteTarget::index},
    {"/health", RouteTarget::health},
    {"/daemon-status", RouteTarget::daemon_status},
    {"/.well-known/velkservice.json", RouteTarget::manifest},
    {"/favicon.svg", RouteTarget::favicon},
}};

constexpr std::array<WildcardRoute, 3> kWildcardRoutes{{
    {"/css/", RouteTarget::css, "css/"},
    {"/js/", RouteTarget::js, "js/"},
    {"/fonts/", RouteTarget::fonts, "fonts/"},
}};

std::string_view asset_dir_of(RouteTarget target) {
  for (const auto& route : kWildcardRoutes) {
    if (route.target == target) return route.asset_dir;
  }
  return {};
}

bool is_wildcard(RouteTarget target) { return !asset_dir_of(target).empty(); }

Response method_not_allowed() {
  Response r = Response::empty(405);
  r.headers.push_back({"allow", "GET,HEAD"});
  return r;
}

}  // namespace

std::optional<RouteMatch> Router::match(std::string_view path) {
  for (const auto& route : kExactRoutes) {
    if (path == route.path) return RouteMatch{route.target, {}};
  }
  for (const auto& route : kWildcardRoutes) {
    if (path.size() > route.prefix.size() && path.starts_with(route.prefix)) {
      return RouteMatch{route.target, path.substr(route.prefix.size())};
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> Router::path_of(std::string_view target) {
  if (target.starts_with('/')) return target.substr(0, target.find('?'));
  // Absolute form ("http://host/path?q"), which proxies may send.
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || !url->has_authority()) return std::nullopt;
  const auto path = url->encoded_path();
  if (path.empty()) return std::string_view("/");
  return std::string_view(path.data(), path.size());
}

Response Router::handle_sync(RouteMatch match, const BasePath& base_path, const std::string& decoded) {
  switch (match.target) {
    case RouteTarget::index:
      return index_handler(base_path);
    case RouteTarget::health:
      return health_handler();
    case RouteTarget::manifest:
      return manifest_handler();
    case RouteTarget::favicon:
      return favicon_handler();
    case RouteTarget::css:
    case RouteTarget::js:
    case RouteTarget::fonts:
      return static_handler(std::string(asset_dir_of(match.target)) + decoded);
    case RouteTarget::daemon_status:
      break;  // asynchronous, handled by the caller
  }
  return Response::empty(404);
}

boost::asio::awaitable<Response> Router::handle(RequestHead request, ClientGone client_gone) const {
  // The middleware runs for every answer; only the page uses its result.
  const BasePath base_path = base_path_middleware(request.forwarded_prefix);

  const auto path = path_of(request.target);
  const auto match = path ? Router::match(*path) : std::nullopt;
  if (!match) co_return Response::empty(404);
  if (request.method != bhttp::verb::get && request.method != bhttp::verb::head)
    co_return method_not_allowed();

  std::string decoded;
  if (is_wildcard(match->target)) {
    decoded = percent_decode_lenient(match->path);
    if (!text_io::is_valid_utf8(decoded)) {
      co_return Response::text(400, "text/plain; charset=utf-8", "Invalid URL: Invalid UTF-8 in `path`");
    }
  }
  if (match->target == RouteTarget::daemon_status) co_return co_await daemon_status_handler(client_gone);
  co_return handle_sync(*match, base_path, decoded);
}

std::shared_ptr<const Router> build_route_table() { return std::make_shared<const Router>(); }

}  // namespace velk::http
