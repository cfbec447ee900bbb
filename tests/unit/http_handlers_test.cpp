// The page, asset, icon, health and manifest handlers and the asset table.
#include <gtest/gtest.h>

#include <algorithm>

#include "http/assets.hpp"
#include "http/handlers.hpp"
#include "http/html_escape.hpp"
#include "support/run_to_end.hpp"

namespace {

using velk::http::Response;

// Compares names byte for byte, so callers pass them in lower case. An absent header gives
// nullopt, which differs from a header with an empty value.
std::optional<std::string_view> header(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

TEST(HtmlEscapeTest, ExactlyFiveCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Escaping does not look for entities already present: the ampersand of "&amp;" is escaped
  // again, giving "&amp;amp;". Bytes above ASCII pass through unchanged, so UTF-8 text survives.
  const std::vector<Case> cases = {
      {"", ""},
      {"/apps/embedder", "/apps/embedder"},
      {"a<b>\"c'", "a&lt;b&gt;&quot;c&#x27;"},
      {"&amp;", "&amp;amp;"},
      {"`=/\\%", "`=/\\%"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(velk::http::html_escape(c.in), c.out) << c.in;
}

TEST(IndexHandlerTest, BasePathAtBothInsertionPoints) {
  struct Case {
    std::string forwarded_prefix;
    std::string written;
  };
  // The page adds its own slash after the written path. An empty prefix therefore gives "/", and
  // the trailing slash of "/apps/embedder/" is dropped first so that it does not appear twice. The
  // last case shows that the same escaped text goes into the attribute and into the script.
  for (const Case& c : {Case{"", ""}, Case{"/apps/embedder/", "/apps/embedder"},
                        Case{"a<b>\"c'", "a&lt;b&gt;&quot;c&#x27;"}}) {
    SCOPED_TRACE(c.forwarded_prefix);
    velk::http::Request request;
    request.forwarded_prefix = c.forwarded_prefix;
    const Response r = run_to_end(velk::http::index_handler(request));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(header(r, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.headers.size(), 1u);
    const std::string page = r.body_string();
    // A search from the end limited to position 0 can match only at the start, so this is a
    // starts-with check.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    const auto base_line = page.find("<base href=\"" + c.written + "/\">");
    const auto script_line = page.find("<script>var BASE_PATH = \"" + c.written + "/\";</script>");
    EXPECT_NE(base_line, std::string::npos);
    EXPECT_NE(script_line, std::string::npos);
    EXPECT_LT(base_line, script_line);
    EXPECT_EQ(page.find("{{BASE_PATH}}"), std::string::npos);
    // The size is asked of the response without joining its pieces, and the head's content-length
    // relies on it, so it must equal the length of the joined text.
    EXPECT_EQ(r.body_size(), page.size());
  }
}

TEST(StaticAssetsTest, TableIsSortedAndLookupIsExact) {
  const auto entries = velk::http::StaticAssets::entries();
  // The ten library and page files, and the page's cuts of the icon font and icon style sheet.
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const auto& entry : entries) {
    // Each entry is looked up under its own name, and the data pointers are compared rather than
    // the contents, so an equal copy stored elsewhere would fail.
    const auto found = velk::http::StaticAssets::get(entry.name);
    ASSERT_TRUE(found) << entry.name;
    EXPECT_EQ(found->bytes.bytes.data(), entry.bytes.data()) << "lookups point into the image, no copy";
    EXPECT_EQ(found->gzip.bytes.data(), entry.gzip.data());
  }
  // Near misses: directory names with and without their slash, another letter case, one character
  // short, one space too many, a dotted path that is not resolved, and a leading slash, which
  // table names do not have.
  for (const char* missing : {"", "css", "css/", "CSS/dashboard.css", "css/dashboard.cs",
                              "css/dashboard.css ", "fonts/../favicon.svg", "/favicon.svg", "zzz"}) {
    EXPECT_FALSE(velk::http::StaticAssets::get(missing)) << missing;
  }
}

TEST(StaticHandlerTest, ContentTypesAndHeaders) {
  struct Case {
    std::string name;
    std::string type;
  };
  // The type follows from the text after the last dot of the final path component, in either
  // letter case. "a.css.map" is judged by "map", and the dot in "dir.css/file" belongs to the
  // directory, so both get the fallback type. The names need not exist in the table.
  const std::vector<Case> types = {
      {"css/a.css", "text/css"},
      {"js/a.JS", "text/javascript"},
      {"x.svg", "image/svg+xml"},
      {"fonts/f.woff", "application/font-woff"},
      {"fonts/f.Woff2", "font/woff2"},
      {"a.txt", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.css/file", "application/octet-stream"},
      {"a.css.map", "application/octet-stream"},
  };
  for (const auto& c : types) EXPECT_EQ(velk::http::content_type_for(c.name), c.type) << c.name;

  const Response found = run_to_end(velk::http::static_handler("css/bootstrap.min.css"));
  EXPECT_EQ(found.status, 200u);
  // The exact size ties the test to the embedded file, so replacing the style sheet means changing
  // this number too.
  EXPECT_EQ(found.body_size(), 232803u);
  EXPECT_EQ(header(found, "content-type"), "text/css");
  EXPECT_EQ(header(found, "cache-control"), "public, max-age=86400");

  const Response missing = run_to_end(velk::http::static_handler("css/missing.css"));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body_size(), 0u);
  // The 404 has no content type and no cache-control, so a miss is not given the day of caching
  // that a found asset gets.
  EXPECT_TRUE(missing.headers.empty());

  const Response icon = run_to_end(velk::http::favicon_handler({}));
  EXPECT_EQ(icon.status, 200u);
  EXPECT_EQ(icon.body_size(), 477u);
  EXPECT_EQ(header(icon, "content-type"), "image/svg+xml");
  // The icon's own route sends no caching header, unlike the files answered by static_handler.
  EXPECT_FALSE(header(icon, "cache-control"));
}

TEST(FixedAnswersTest, HealthAndManifest) {
  const Response health = run_to_end(velk::http::health_handler({}));
  EXPECT_EQ(health.body_string(), R"({"service":"velk_embedder","status":"ok","version":"0.5.0"})");
  EXPECT_EQ(health.body_size(), 59u);
  const Response manifest = run_to_end(velk::http::manifest_handler({}));
  EXPECT_EQ(manifest.body_size(), 195u);
  // The manifest is checked by its length, its first 22 bytes and its ending, which together pin
  // its indented layout and final newline. The health answer is compact and is compared whole.
  EXPECT_EQ(manifest.body_string().substr(0, 22), "{\n  \"protocol\": \"ui\",\n");
  EXPECT_TRUE(manifest.body_string().ends_with(",\n  \"socket\": \"ui\"\n}\n"));
  for (const Response* r : {&health, &manifest}) {
    EXPECT_EQ(r->status, 200u);
    ASSERT_EQ(r->headers.size(), 1u);
    EXPECT_EQ(header(*r, "content-type"), "application/json");
  }
}

}  // namespace
