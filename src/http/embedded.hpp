#pragma once
// The raw built-in bytes, generated at build time by tools/embed_assets from assets/.
#include <array>
#include <cstddef>
#include <string_view>

namespace velk::http::embedded {

struct Entry {
  std::string_view name;   // relative name, e.g. "css/dashboard.css"
  std::string_view bytes;  // points into the program image
};

inline constexpr std::size_t kAssetCount = 10;

// Sorted by name in byte order.
extern const std::array<Entry, kAssetCount> kAssets;

// The page template cut at its two base-path insertion points:
// [0] up to the base element's href, [1] up to the BASE_PATH string, [2] the rest.
extern const std::array<std::string_view, 3> kPageParts;

}  // namespace velk::http::embedded
