#pragma once

#include <cstddef>
#include <string_view>

namespace velk::text_io {

// Decodes the UTF-8 sequence that starts at `text[pos]`: returns its length in bytes and stores
// its code point, or returns 0 when the bytes there are not a well-formed sequence (truncated,
// overlong, a UTF-16 surrogate or past U+10FFFF).
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) noexcept;

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace velk::text_io
