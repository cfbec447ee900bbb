#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/base_path.hpp"
#include "http/client_watch.hpp"
#include "http/response.hpp"

namespace velk::http {

// What a route leads to.
enum class RouteTarget { index, health, daemon_status, manifest, favicon, css, js, fonts };

// A matched route; `path` is the raw (still percent-encoded) wildcard capture, empty for exact
// routes.
struct RouteMatch {
  RouteTarget target;
  std::string_view path;
};

// The parts of a request the router looks at.
struct RequestHead {
  boost::beast::http::verb method;
  std::string_view target;                           // request target as received (origin or absolute form)
  std::optional<std::string_view> forwarded_prefix;  // the first x-forwarded-prefix header
};

// The route table: exact paths and "/css/*path", "/js/*path", "/fonts/*path", with the base-path
// middleware around every answer. Immutable after construction; shared by all connections.
class Router {
 public:
  // The answer to one request. For HEAD it is the GET answer; the connection leaves out the body.
  // The head is taken by value: a coroutine must not keep a reference to its caller's temporary.
  // `client_gone`, when given, lets a handler that waits on the daemon give up once the client
  // has gone.
  boost::asio::awaitable<Response> handle(RequestHead request, ClientGone client_gone = {}) const;

  // Route lookup on the path as received (not decoded), case-sensitive, query excluded.
  static std::optional<RouteMatch> match(std::string_view path);

  // The path of a request target: the part before '?' for origin form, the URL's path for
  // absolute form; nullopt when the target has neither form.
  static std::optional<std::string_view> path_of(std::string_view target);

 private:
  static Response handle_sync(RouteMatch match, const BasePath& base_path, const std::string& decoded);
};

std::shared_ptr<const Router> build_route_table();

}  // namespace velk::http
