#include "http/handlers.hpp"

#include <algorithm>
#include <cctype>

#include "http/assets.hpp"
#include "http/embedded.hpp"
#include "http/html_escape.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kHealthBody = R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})";

constexpr std::string_view kManifestBody =
    "{\n"
    "  \"protocol\": \"ui\",\n"
    "  \"name\": \"velk_embedder\",\n"
    "  \"title\": \"Velk Embedder UI\",\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"description\": \"Web dashboard frontend for the Velk Embedder service.\",\n"
    "  \"socket\": \"ui\"\n"
    "}\n";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Response index_handler(const BasePath& base_path) {
  const auto& parts = embedded::kPageParts;
  Response r;
  r.headers.push_back({"content-type", "text/html; charset=utf-8"});
  // Five runs: the fixed page text stays in the program image, only the escaped base path is
  // made per request and written twice.
  r.owned = html_escape(base_path.value);
  r.append_fixed(parts[0]);
  r.append_owned();
  r.append_fixed(parts[1]);
  r.append_owned();
  r.append_fixed(parts[2]);
  return r;
}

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

Response static_handler(const std::string& name) {
  const auto bytes = StaticAssets::get(name);
  if (!bytes) return Response::empty(404);
  Response r = Response::fixed(200, content_type_for(name), *bytes);
  r.headers.push_back({"cache-control", "public, max-age=86400"});
  return r;
}

Response favicon_handler() {
  const auto bytes = StaticAssets::get("favicon.svg");
  if (!bytes) return Response::empty(404);
  return Response::fixed(200, "image/svg+xml", *bytes);
}

Response health_handler() { return Response::fixed(200, "application/json", kHealthBody); }

Response manifest_handler() { return Response::fixed(200, "application/json", kManifestBody); }

}  // namespace velk::http
