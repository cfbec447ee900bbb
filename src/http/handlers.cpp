/*
 * Answers the dashboard's own routes from text built into the program: the page, static files, the
 * icon and two fixed JSON bodies. The page is assembled per request, with its escaped base path
 * placed twice between fixed parts, while files are looked up by name and give 404 when absent.
 * Page and files both choose between plain and gzip bytes, and the coding headers go out only with
 * gzip bytes.
 */
#include "http/handlers.hpp"

#include <algorithm>
#include <cctype>

#include "http/accept_encoding.hpp"
#include "http/assets.hpp"
#include "http/base_path.hpp"
#include "http/builtin_file.hpp"
#include "http/html_escape.hpp"
#include "http/page_gzip.hpp"

namespace velk::http {

namespace {

constexpr BorrowedText kHealthBody = R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})";

constexpr BorrowedText kManifestBody =
    "{\n"
    "  \"protocol\": \"ui\",\n"
    "  \"name\": \"velk_embedder\",\n"
    "  \"title\": \"Velk Embedder UI\",\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"description\": \"Web dashboard frontend for the Velk Embedder service.\",\n"
    "  \"socket\": \"ui\"\n"
    "}\n";

bool iequals(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads b for the whole length of a. The casts keep
  // bytes above 127 from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void mark_gzip_coded(Response& r) {
  r.headers.push_back({"content-encoding", "gzip"});
  r.headers.push_back({"vary", "accept-encoding"});
}

}  // namespace

bool gzip_allowed(const Request& request) { return accepts_gzip(request.accept_encoding); }

boost::asio::awaitable<Response> index_handler(Request request) {
  // Only the page uses the base path, so it is derived here rather than for every request.
  const std::string escaped = html_escape(base_path_middleware(request.forwarded_prefix).value);
  const auto& file = BuiltinFile::instance();
  Response r;
  r.headers.push_back({"content-type", "text/html; charset=utf-8"});
  if (gzip_allowed(request)) {
    // The compressed fixed parts with the base path between them as stored blocks, then the
    // trailer (http/page_gzip.hpp).
    const std::string stored = stored_blocks(escaped);
    // This order must match the one in which page_gzip_trailer joins its checksums. The trailer
    // takes the escaped text, not its stored blocks, since a gzip CRC and length describe the
    // uncompressed bytes.
    r.body = {file.page_part_deflated(0), OwnedText(stored),          file.page_part_deflated(1),
              OwnedText(stored),          file.page_part_deflated(2), OwnedText(page_gzip_trailer(escaped))};
    mark_gzip_coded(r);
    co_return r;
  }
  // Five pieces: the fixed page text stays in the program image, only the escaped base path is
  // made per request, and written twice.
  r.body = {file.page_part(0), OwnedText(escaped), file.page_part(1), OwnedText(escaped), file.page_part(2)};
  co_return r;
}

// An extension counts only after the last slash: "fonts/a.WOFF2" gives font/woff2, but
// "a.css/readme" has no dot in "readme" and gives application/octet-stream.
std::string_view content_type_for(std::string_view name) {
  const auto last_component = name.substr(name.rfind('/') + 1);  // npos + 1 == 0: whole name
  const auto dot = last_component.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto ext = last_component.substr(dot + 1);
  if (iequals(ext, "css")) return "text/css";
  if (iequals(ext, "js")) return "text/javascript";
  if (iequals(ext, "svg")) return "image/svg+xml";
  if (iequals(ext, "woff")) return "application/font-woff";
  if (iequals(ext, "woff2")) return "font/woff2";
  return "application/octet-stream";
}

// The name is taken by value so that the coroutine frame owns it after the caller's string is
// gone.
boost::asio::awaitable<Response> static_handler(std::string name, bool gzip) {
  const auto asset = StaticAssets::get(name);
  if (!asset) co_return Response::empty(404);
  // A file without a compressed form goes out plain, and without the vary header, even when the
  // client accepts gzip.
  const bool coded = gzip && !asset->gzip.bytes.empty();
  Response r = Response::with_body(200, content_type_for(name), coded ? asset->gzip : asset->bytes);
  r.headers.push_back({"cache-control", "public, max-age=86400"});
  if (coded) mark_gzip_coded(r);
  co_return r;
}

boost::asio::awaitable<Response> favicon_handler(Request request) {
  const auto asset = StaticAssets::get("favicon.svg");
  if (!asset) co_return Response::empty(404);
  const bool coded = gzip_allowed(request) && !asset->gzip.bytes.empty();
  Response r = Response::with_body(200, "image/svg+xml", coded ? asset->gzip : asset->bytes);
  if (coded) mark_gzip_coded(r);
  co_return r;
}

boost::asio::awaitable<Response> health_handler(Request) {
  co_return Response::with_body(200, "application/json", kHealthBody);
}

boost::asio::awaitable<Response> manifest_handler(Request) {
  co_return Response::with_body(200, "application/json", kManifestBody);
}

}  // namespace velk::http
