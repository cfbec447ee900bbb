#pragma once
// The raw built-in bytes, generated at build time by tools/embed_assets from assets/.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velk::http::embedded {

struct Entry {
  std::string_view name;   // relative name, e.g. "css/dashboard.css"
  std::string_view bytes;  // points into the program image
  std::string_view gzip;   // the same bytes as a gzip file; empty for files that do not compress
};

inline constexpr std::size_t kAssetCount = 12;

// Sorted by name in byte order.
extern const std::array<Entry, kAssetCount> kAssets;

// One fixed part of the page template.
struct PagePart {
  std::string_view text;
  // `text` as raw deflate blocks that end byte-aligned and refer to nothing before them; the
  // first part's begin with the gzip header, the last part's end the deflate stream.
  std::string_view deflated;
  std::uint32_t crc32;  // of `text`
};

// The page template cut at its two base-path insertion points:
// [0] up to the base element's href, [1] up to the BASE_PATH string, [2] the rest.
extern const std::array<PagePart, 3> kPageParts;

}  // namespace velk::http::embedded
