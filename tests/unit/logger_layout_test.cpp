// Source names to directories and the daily file name.
#include <gtest/gtest.h>

#include "logger/layout.hpp"

namespace velk::logger {
namespace {

struct SourceCase {
  std::string src;
  std::string expected;  // "ok", "InvalidSrc" or "SrcTooDeep"
  std::size_t parts;     // for SrcTooDeep
};

TEST(SourceValidation, AcceptsUpToThreePartsAndRefusesUnmappableNames) {
  const SourceCase cases[] = {
      {"a", "ok", 0},
      {"a.b.c", "ok", 0},
      {"velk_embedder_ui::handlers", "ok", 0},  // colons are kept in the directory name
      {"with space.\xC3\xA9t\xC3\xA9", "ok", 0},
      {"a.b.c.d", "SrcTooDeep", 4},
      {"a.b.c.d.e.f", "SrcTooDeep", 6},
      {"", "InvalidSrc", 0},
      {"a..b", "InvalidSrc", 0},
      {".a", "InvalidSrc", 0},
      {"a.", "InvalidSrc", 0},
      {".", "InvalidSrc", 0},
      {"a/b", "InvalidSrc", 0},
      {"a\\b", "InvalidSrc", 0},
      {"..", "InvalidSrc", 0},
      {"a.b.c.d/e", "InvalidSrc", 0},  // part checks come before the depth check
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("src=" + c.src);
    const auto valid = validate_source(c.src);
    if (c.expected == "ok") {
      EXPECT_TRUE(valid.ok()) << valid.error();
      continue;
    }
    ASSERT_FALSE(valid.ok());
    const LoggerError& error = valid.error();
    if (c.expected == "InvalidSrc") {
      ASSERT_TRUE(error.is<LoggerError::InvalidSrc>()) << error;
      EXPECT_EQ(error.as<LoggerError::InvalidSrc>().src, c.src);
    } else {
      ASSERT_TRUE(error.is<LoggerError::SrcTooDeep>()) << error;
      EXPECT_EQ(error.as<LoggerError::SrcTooDeep>().src, c.src);
      EXPECT_EQ(error.as<LoggerError::SrcTooDeep>().parts, c.parts);
    }
  }
}

TEST(DayFileName, IsUtcMonthAndDayWithoutYear) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "01-01.log"},          {1741529275, "03-09.log"},  // 2025-03-09T14:07:55Z
      {1741564799, "03-09.log"},                             // 23:59:59 the same day
      {1741564800, "03-10.log"},                             // midnight UTC starts the next file
      {951782400, "02-29.log"},                              // 2000-02-29, a leap day
      {1735689599, "12-31.log"},                             // last second of 2024
      {4102444800, "01-01.log"},                             // 2100-01-01, beyond 32-bit seconds
  };
  for (const auto& [secs, name] : cases) EXPECT_EQ(day_file_name(secs), name) << secs;
}

// The file a layout under `root` gives a valid source on 9 March.
std::string march9_file(const std::string& root, std::string_view src) {
  std::string out = "prefix:";  // the path is appended to what is there
  EXPECT_TRUE(PathLayout(root).append_source_file(out, src, 1741529275).ok()) << src;
  return out;
}

TEST(PathLayout, OneDirectoryPerPartUnderANormalisedRoot) {
  EXPECT_EQ(march9_file("/home/ann/velk/var/logs", "velk_embedder_ui"),
            "prefix:/home/ann/velk/var/logs/velk_embedder_ui/03-09.log");
  EXPECT_EQ(march9_file("/logs", "a.b.c"), "prefix:/logs/a/b/c/03-09.log");
  // Repeated and trailing slashes in the root do not make a second spelling of one file.
  EXPECT_EQ(march9_file("//logs//x/", "a"), "prefix:/logs/x/a/03-09.log");
  EXPECT_EQ(march9_file("/", "a"), "prefix:/a/03-09.log");
}

TEST(LoggerErrorRendering, NamesTheVariantAndItsFields) {
  EXPECT_EQ(LoggerError(LoggerError::InvalidSrc{"a/b"}).debug_string(), "InvalidSrc(\"a/b\")");
  EXPECT_EQ(LoggerError(LoggerError::SrcTooDeep{"a.b.c.d", 4}).debug_string(),
            "SrcTooDeep { src: \"a.b.c.d\", parts: 4 }");
  EXPECT_EQ(LoggerError(LoggerError::MessageTooLarge{2049, 2048}).debug_string(),
            "MessageTooLarge { len: 2049, limit: 2048 }");
  EXPECT_EQ(LoggerError(LoggerError::RateLimited{"x", 30}).debug_string(),
            "RateLimited { src: \"x\", retry_after_secs: 30 }");
  EXPECT_EQ(LoggerError(LoggerError::ChannelClosed{}).debug_string(), "ChannelClosed");
  EXPECT_EQ(LoggerError(LoggerError::AlreadyShutdown{}).debug_string(), "AlreadyShutdown");
  EXPECT_EQ(LoggerError(LoggerError::QueueFull{}).debug_string(), "QueueFull");
  EXPECT_EQ(LoggerError(LoggerError::Io{std::make_error_code(std::errc::resource_unavailable_try_again)})
                .debug_string()
                .rfind("Io(\"", 0),
            0u);
  // Control characters in a bad name stay visible.
  EXPECT_EQ(LoggerError(LoggerError::InvalidSrc{"a\n\"b"}).debug_string(), "InvalidSrc(\"a\\n\\\"b\")");
}

}  // namespace
}  // namespace velk::logger
