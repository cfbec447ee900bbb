#pragma once

#include <cstddef>
#include <string_view>

namespace velk::logger {

// Decodes the UTF-8 sequence starting at `text[pos]`. Returns its length in bytes and stores the
// code point, or returns 0 when the bytes there are not a valid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Unicode White_Space property (TAB, LF, CR, space, NEL, NBSP, the typographic spaces, ...).
bool is_unicode_whitespace(char32_t code_point);

}  // namespace velk::logger
