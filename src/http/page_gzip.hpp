#pragma once
// The page as one gzip file, made per request without compressing anything: the build keeps the
// page's three fixed parts as deflate blocks that end byte-aligned and refer to nothing outside
// themselves (http/embedded.hpp), so the answer is those blocks with the escaped base path put
// between them as stored (uncompressed) blocks, and a trailer whose CRC-32 is combined from the
// parts' CRCs and the base path's.
#include <string>
#include <string_view>

namespace velk::http {

// Deflate stored blocks holding `bytes`; nothing for empty input.
std::string stored_blocks(std::string_view bytes);

// The eight-byte gzip trailer of the page with `escaped` at both insertion points: the CRC-32 and
// the length of the whole text.
std::string page_gzip_trailer(std::string_view escaped);

}  // namespace velk::http
