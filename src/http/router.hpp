#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string_view>

#include "http/client_watch.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace velk::http {

// How a route's path is compared with a request's path.
enum class PathMatch {
  exact,   // the same bytes
  prefix,  // the route's path followed by one or more bytes, which are the capture
};

// One row of the route table.
struct Route {
  std::string_view path;
  PathMatch match;
  Handler handler;
};

// A matched route; `capture` is the raw (still percent-encoded) rest of a prefix route's path,
// empty for exact routes.
struct RouteMatch {
  const Route* route;
  std::string_view capture;
};

// The parts of a request the router looks at.
struct RequestHead {
  boost::beast::http::verb method;
  std::string_view target;                           // request target as received (origin or absolute form)
  std::optional<std::string_view> forwarded_prefix;  // the first x-forwarded-prefix header
  std::optional<std::string_view> accept_encoding;   // every accept-encoding header, joined
};

// The route table (router.cpp) with the router's own answers: 404 for a path no route matches,
// 405 for a method other than GET and HEAD, 400 for a capture that does not decode to UTF-8.
// The table is a constant of the program: nothing is built at start-up or handed around.
//
// The answer to one request. For HEAD it is the GET answer; the connection leaves out the body.
// The head is taken by value: a coroutine must not keep a reference to its caller's temporary.
// `client_gone`, when given, lets a handler that waits on the daemon give up once the client has
// gone.
boost::asio::awaitable<Response> route(RequestHead head, ClientGone client_gone = {});

// Route lookup on the path as received (not decoded), case-sensitive, query excluded; the first
// row of the table that matches.
std::optional<RouteMatch> match_route(std::string_view path);

// The path of a request target: the part before '?' for origin form, the URL's path for
// absolute form; nullopt when the target has neither form.
std::optional<std::string_view> path_of(std::string_view target);

}  // namespace velk::http
