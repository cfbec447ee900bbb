// Route matching on the raw path, capture decoding and the router's own answers.
#include <gtest/gtest.h>

#include "http/router.hpp"
#include "support/run_to_end.hpp"

namespace {

using velk::http::PathMatch;
namespace bhttp = boost::beast::http;

TEST(RouterMatchTest, ExactAndPrefixRoutes) {
  struct Case {
    std::string path;
    std::optional<std::string> route;  // the path of the route that matches
    std::string capture;
  };
  // Matching uses the raw bytes: "/%68ealth" is not taken for "/health", and the capture keeps its
  // "%2F" undecoded. A prefix route needs at least one character after its slash, so "/css/"
  // matches nothing while "/css//" captures "/".
  const std::vector<Case> cases = {
      {"/", "/", ""},
      {"/health", "/health", ""},
      {"/daemon-status", "/daemon-status", ""},
      {"/.well-known/velkservice.json", "/.well-known/velkservice.json", ""},
      {"/favicon.svg", "/favicon.svg", ""},
      {"/css/a/b.css", "/css/", "a/b.css"},
      {"/js/x", "/js/", "x"},
      {"/fonts/%2F", "/fonts/", "%2F"},
      {"/css//", "/css/", "/"},
      {"/css/", std::nullopt, ""},
      {"/css", std::nullopt, ""},
      {"/health/", std::nullopt, ""},
      {"/Health", std::nullopt, ""},
      {"/%68ealth", std::nullopt, ""},
      {"/index.html", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"//", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto match = velk::http::match_route(c.path);
    // Stops here on a mismatch, since the lines below read the expected route whenever there is a
    // match.
    ASSERT_EQ(match.has_value(), c.route.has_value());
    if (match) {
      EXPECT_EQ(match->route->path, *c.route);
      // A prefix match never has an empty capture, so an empty expected capture is enough to tell
      // that the route is an exact one.
      EXPECT_EQ(match->route->match, c.capture.empty() ? PathMatch::exact : PathMatch::prefix);
      EXPECT_EQ(match->capture, c.capture);
    }
  }
}

TEST(RouterMatchTest, PathOfRequestTarget) {
  struct Case {
    std::string target;
    std::optional<std::string> path;
  };
  // The path ends at the first question mark, so "/css/a?b?c" gives "/css/a". A full URL loses its
  // scheme and host, and one without a path gives "/". "*" and "host:80" contain no path at all.
  const std::vector<Case> cases = {
      {"/health?x=1", "/health"}, {"/?", "/"},
      {"/css/a?b?c", "/css/a"},   {"http://host/js/x.js?q", "/js/x.js"},
      {"http://host", "/"},       {"*", std::nullopt},
      {"host:80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto path = velk::http::path_of(c.target);
    // The view is copied into a string so that both sides are optionals of the same type.
    EXPECT_EQ(path ? std::optional<std::string>(std::string(*path)) : std::nullopt, c.path);
  }
}

// Runs the router on one request head and returns its answer.
velk::http::Response route(bhttp::verb method, std::string_view target,
                           std::optional<std::string_view> forwarded_prefix = std::nullopt) {
  // The answer is complete before this returns, so the views in the request head need to live only
  // as long as the call.
  return run_to_end(
      velk::http::route(velk::http::RequestHead{method, target, forwarded_prefix, std::nullopt}));
}

TEST(RouterHandleTest, RouterAnswers) {
  struct Case {
    bhttp::verb method;
    std::string target;
    unsigned status;
    std::string body_start;
  };
  // The rows fix the order of the checks: route, then method, then capture. An unknown path is 404
  // for POST too. %FF is never valid in UTF-8, and %C3 opens a two-byte character whose second
  // byte is missing. Decoding comes after matching: "dashboard%2ecss" finds its file, while
  // "a%2Fb.css" becomes "a/b.css", which is not in the table. HEAD gets the same body as GET at
  // this level.
  const std::vector<Case> cases = {
      {bhttp::verb::get, "/nope", 404, ""},
      {bhttp::verb::post, "/nope", 404, ""},
      {bhttp::verb::post, "/health", 405, ""},
      {bhttp::verb::delete_, "/css/%FF", 405, ""},  // method is checked before the capture
      {bhttp::verb::get, "/css/%FF", 400, "Invalid URL: Invalid UTF-8 in `path`"},
      {bhttp::verb::head, "/css/a%C3", 400, "Invalid URL: Invalid UTF-8 in `path`"},
      {bhttp::verb::get, "/css/dashboard%2ecss", 200, ""},
      {bhttp::verb::get, "/css/a%2Fb.css", 404, ""},
      {bhttp::verb::head, "/health", 200, "{\"service\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response = route(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    // Only the beginning is compared, so an empty `body_start` accepts any body; the empty bodies
    // of 404 and 405 are checked further down.
    EXPECT_EQ(response.body_string().substr(0, c.body_start.size()), c.body_start);
    if (c.status == 405) {
      ASSERT_EQ(response.headers.size(), 1u);
      EXPECT_EQ(response.headers[0].name, "allow");
      EXPECT_EQ(response.headers[0].value, "GET,HEAD");
    }
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(response.body_size(), 0u);
    }
  }
}

TEST(RouterHandleTest, PageGetsTheForwardedPrefix) {
  // The query does not keep "/" from matching, and the forwarded prefix reaches the page through
  // the router with its trailing slash written once.
  const auto page = route(bhttp::verb::get, "/?x=1", "/apps/embedder/").body_string();
  EXPECT_NE(page.find("<base href=\"/apps/embedder/\">"), std::string::npos);
}

}  // namespace
