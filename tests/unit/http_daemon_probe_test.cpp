// Daemon port parsing and the JSON re-serialisation of the daemon's answer.
#include <gtest/gtest.h>

#include "http/daemon_probe.hpp"

namespace {

// A value counts only if the whole of it is a decimal number from 0 to 65535, with at most one
// leading plus and any leading zeros. Everything else, unset and empty included, gives 8092. "0"
// is a valid value and stays 0, so zero must not be used to mean "no port". 65536 falls back to
// 8092 instead of wrapping round to 0.
TEST(DaemonPortTest, Parsing) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {nullptr, 8092},  {"", 8092},        {"9000", 9000},
      {"+9000", 9000},  {"0009000", 9000}, {"0", 0},
      {"65535", 65535}, {"65536", 8092},   {"99999999999999999999", 8092},
      {"-1", 8092},     {"+", 8092},       {"++1", 8092},
      {" 1", 8092},     {"1 ", 8092},      {"12a", 8092},
      {"0x10", 8092},   {"1.5", 8092},     {"\xEF\xBC\x91", 8092},  // a full-width digit
  };
  for (const auto& c : cases) {
    // The label keeps the unset case apart from the empty string in a failure message.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(velk::http::parse_daemon_port(c.value), c.port);
  }
}

// A balanced run `depth` levels deep: nested(2, '[', ']') is "[[]]".
std::string nested(int depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(DaemonJsonTest, Reserialisation) {
  struct Case {
    std::string name;
    std::string in;
    // Empty when the input is refused as a whole; no partial text comes back.
    std::optional<std::string> out;
  };
  // Some rows pin less obvious choices. 1.5e3 comes back as 1500.0, still a floating-point number.
  // 12345678901234567890 is beyond a signed 64-bit integer but fits an unsigned one, and keeps
  // every digit. The depth limit counts arrays and objects alike: 128 brackets around one "{}"
  // make 129 levels and are refused.
  const std::vector<Case> cases = {
      {"keys sorted, whitespace dropped", R"( {"version": "1", "status":"ok" } )",
       R"({"status":"ok","version":"1"})"},
      {"byte order of keys", R"({"b":1,"B":2,"a":3,"\u00e9":4})", "{\"B\":2,\"a\":3,\"b\":1,\"\xC3\xA9\":4}"},
      {"last duplicate wins", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"nested objects sorted", R"([{"z":{"y":1,"x":2}}])", R"([{"z":{"x":2,"y":1}}])"},
      {"scalars", "null", "null"},
      {"string escapes", R"("a\"b\n\u0001")", R"("a\"b\n\u0001")"},
      {"numbers", "[1, -2, 1.5e3, 12345678901234567890]", "[1,-2,1500.0,12345678901234567890]"},
      {"trailing whitespace", "{}\n\r\t ", "{}"},
      {"128 levels", nested(128, '[', ']'), nested(128, '[', ']')},
      {"129 levels", nested(129, '[', ']'), std::nullopt},
      {"129 levels of objects", std::string(128, '[') + "{}" + std::string(128, ']'), std::nullopt},
      {"empty", "", std::nullopt},
      {"whitespace only", "  ", std::nullopt},
      {"text", "all good", std::nullopt},
      {"trailing characters", "{} {}", std::nullopt},
      {"invalid UTF-8 in a string", "\"\xFF\"", std::nullopt},
      {"lone surrogate escape", R"("\ud800")", std::nullopt},
      {"trailing comma", "[1,]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velk::http::reserialize_daemon_json(c.in), c.out);
  }
}

}  // namespace
