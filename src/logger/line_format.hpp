#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velk::logger {

// Appends one log line to `out`: five TAB-separated fields and a final LF:
//   timestamp  aux  level  tags (joined by ",", "-" when none)  escaped message
void append_line(std::string& out, std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
                 std::span<const std::string> tags, std::string_view message);

// Appends the message so that it cannot break the line: TAB becomes a space, and LF, CR LF and a
// lone CR each become "[BR]".
void append_escaped_message(std::string& out, std::string_view message);

// Appends a tag with every Unicode white-space character and every "," removed.
void append_clean_tag(std::string& out, std::string_view tag);

}  // namespace velk::logger
