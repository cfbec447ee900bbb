#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/client_watch.hpp"
#include "http/response.hpp"

namespace velk::http {

// What a route's handler is given of its request.
struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;  // GET or HEAD
  // The percent-decoded capture of a prefix route ("a/b.css" for /css/a%2Fb.css), valid UTF-8;
  // empty for an exact route.
  std::string path;
  // The first x-forwarded-prefix header, if any; a view into the connection's parser, valid
  // until the answer has been written.
  std::optional<std::string_view> forwarded_prefix;
  // The request's accept-encoding headers, joined with commas; a view like forwarded_prefix.
  std::optional<std::string_view> accept_encoding;
  // Completes once the client has gone; empty when nobody watches the client.
  ClientGone client_gone;
};

// The one shape of every route's handler: a complete response, never a failure.
using Handler = boost::asio::awaitable<Response> (*)(Request request);

}  // namespace velk::http
