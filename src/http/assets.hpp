#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "http/embedded.hpp"
#include "http/response.hpp"

namespace velk::http {

// A built-in file's bytes and their gzip-compressed form, each with its place in the built-in
// file (http/builtin_file.hpp). `gzip.bytes` is empty for a file kept only as it is.
struct AssetBytes {
  BuiltinRange bytes;
  BuiltinRange gzip;
};

// The read-only table of built-in files. Lookups never touch the file system.
class StaticAssets {
 public:
  // Exact, case-sensitive lookup by relative name (binary search over the sorted table).
  static std::optional<AssetBytes> get(std::string_view name);
  static std::span<const embedded::Entry> entries();
};

}  // namespace velk::http
