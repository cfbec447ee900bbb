// Base-path derivation: header first (when visible ASCII), then the environment value.
#include <gtest/gtest.h>

#include "http/base_path.hpp"

namespace {

TEST(BasePathTest, Derivation) {
  struct Case {
    std::string name;
    // Optional, because an absent header and an empty one differ: only the absent one lets the
    // variable decide.
    std::optional<std::string> header;
    const char* env;
    std::string expected;
  };
  // One unacceptable byte discards the whole header, not just that byte, and the variable is used
  // instead; if that is unset too, the result is empty. Trailing slashes are all removed, so
  // "/a//b//" becomes "/a//b".
  const std::vector<Case> cases = {
      {"header, trailing slash stripped", "/apps/embedder/", nullptr, "/apps/embedder"},
      {"header of slashes only", "///", "/ui", ""},
      {"single slash", "/", nullptr, ""},
      {"empty header beats the variable", "", "/ui", ""},
      {"no header: variable", std::nullopt, "/ui/", "/ui"},
      {"nothing", std::nullopt, nullptr, ""},
      {"no leading slash added", "apps", nullptr, "apps"},
      {"tab and space are visible", "/a b\t", nullptr, "/a b\t"},
      {"inner slashes kept", "/a//b//", nullptr, "/a//b"},
      {"byte 0x80+ passes to the variable", "/caf\xC3\xA9", "/ui", "/ui"},
      {"control byte passes to the variable", "/a\x01", "/ui", "/ui"},
      {"DEL passes to the variable", "/a\x7F", nullptr, ""},
      {"variable not UTF-8 is unset", std::nullopt, "/x\xFF", ""},
      {"variable may be UTF-8", std::nullopt, "/caf\xC3\xA9/", "/caf\xC3\xA9"},
      {"nothing decoded or escaped", "/a%20<b>", nullptr, "/a%20<b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    EXPECT_EQ(velk::http::derive_base_path(header, c.env).value, c.expected);
  }
}

// The steps share one process-wide variable, so their order matters.
TEST(BasePathTest, MiddlewareReadsTheVariableOnEveryRequest) {
  ::setenv("VELK_EMBEDDER_UI_BASE_PATH", "/one/", 1);
  EXPECT_EQ(velk::http::base_path_middleware(std::nullopt).value, "/one");
  ::setenv("VELK_EMBEDDER_UI_BASE_PATH", "/two", 1);
  // A value cached by the first call would still give "/one" here.
  EXPECT_EQ(velk::http::base_path_middleware(std::nullopt).value, "/two");
  // The variable is still "/two" at this point, so the header is seen to win over it.
  EXPECT_EQ(velk::http::base_path_middleware("/hdr").value, "/hdr");
  ::unsetenv("VELK_EMBEDDER_UI_BASE_PATH");
  // Unsetting it checks the empty default and also keeps the value from reaching later tests in
  // the same process.
  EXPECT_EQ(velk::http::base_path_middleware(std::nullopt).value, "");
}

}  // namespace
