#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "http/embedded.hpp"
#include "http/response.hpp"

namespace velk::http {

// The read-only table of built-in files. Lookups never touch the file system.
class StaticAssets {
 public:
  // Exact, case-sensitive lookup by relative name (binary search over the sorted table). The
  // entry's bytes come with their place in the built-in file (http/builtin_file.hpp).
  static std::optional<BuiltinRange> get(std::string_view name);
  static std::span<const embedded::Entry> entries();
};

}  // namespace velk::http
