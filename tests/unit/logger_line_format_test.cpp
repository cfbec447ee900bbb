// The five-field log line, message escaping and tag cleaning.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logger/line_format.hpp"

namespace velk::logger {
namespace {

std::string line_of(std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
                    std::span<const std::string> tags, std::string_view message) {
  std::string line;
  append_line(line, ts, aux, level, tags, message);
  return line;
}

TEST(LineFormat, FiveTabSeparatedFieldsAndOneLineFeed) {
  EXPECT_EQ(line_of(1741529275, 0, 10, {}, "velk_embedder_ui listening on unix:/run/ui.sock"),
            "1741529275\t0\t10\t-\tvelk_embedder_ui listening on unix:/run/ui.sock\n");
  EXPECT_EQ(line_of(4294967295u, 4294967295u, 254, {}, ""), "4294967295\t4294967295\t254\t-\t\n");
  const std::vector<std::string> tags{"db", "slow"};
  EXPECT_EQ(line_of(7, 3, 30, tags, "m"), "7\t3\t30\tdb,slow\tm\n");
  // The line goes after what `out` holds already (the sink puts the file's path first).
  std::string out = "/logs/s/03-09.log";
  append_line(out, 7, 3, 30, tags, "m");
  EXPECT_EQ(out, "/logs/s/03-09.log7\t3\t30\tdb,slow\tm\n");
}

TEST(LineFormat, MessageEscapingKeepsOneRecordOnOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb", "a b"},
      {"a\r\nb", "a[BR]b"},
      {"a\nb", "a[BR]b"},
      {"a\rb", "a[BR]b"},
      {"\n\n", "[BR][BR]"},
      {"\r\r\n", "[BR][BR]"},  // a lone CR, then CR LF
      {"\n\r", "[BR][BR]"},    // LF CR is two breaks
      {"end\r", "end[BR]"},    // CR at the very end
      {"\t\t", "  "},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // UTF-8 unchanged
      {"", ""},
      // Breaks past the first eight bytes and in every position of a word.
      {"abcdefgh\tijklmnop\nqrstuvwxyz0123\r\n4567", "abcdefgh ijklmnop[BR]qrstuvwxyz0123[BR]4567"},
      {"0123456\n89abcdef\r", "0123456[BR]89abcdef[BR]"},
      // Breaks inside and right after a 16-byte block, and in the bytes after the last block.
      {"0123456789abcde\t0123456789abcdef\n0123456789\r\n",
       "0123456789abcde 0123456789abcdef[BR]0123456789[BR]"},
      {std::string(47, 'x') + "\n" + std::string(3, 'y'), std::string(47, 'x') + "[BR]yyy"},
  };
  for (const auto& [message, escaped] : cases) {
    std::string out;
    append_escaped_message(out, message);
    EXPECT_EQ(out, escaped) << "message bytes: " << testing::PrintToString(message);
  }
}

TEST(LineFormat, TagsLoseWhiteSpaceAndCommasButKeepTheirPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {" x, y ", "xy"},
      {"a\tb\nc\rd", "abcd"},
      {"no\xC2\xA0"
       "break",
       "nobreak"},                                         // U+00A0 NO-BREAK SPACE
      {"ideo\xE3\x80\x80graphic", "ideographic"},          // U+3000 IDEOGRAPHIC SPACE
      {"line\xE2\x80\xA8sep", "linesep"},                  // U+2028 LINE SEPARATOR
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // U+200B is not white space
      {"bad\xFFutf8", "bad\xFFutf8"},                      // invalid bytes are kept
  };
  for (const auto& [tag, cleaned] : cases) {
    std::string out;
    append_clean_tag(out, tag);
    EXPECT_EQ(out, cleaned) << testing::PrintToString(tag);
  }
  // A tag that becomes empty still takes its place in the join.
  const std::vector<std::string> tags{"a", " , ", "b"};
  EXPECT_EQ(line_of(1, 0, 0, tags, "m"), "1\t0\t0\ta,,b\tm\n");
}

}  // namespace
}  // namespace velk::logger
