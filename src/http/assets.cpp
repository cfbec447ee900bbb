/*
 * Finds a built-in file by name in the embedded table and pairs its plain and gzip ranges from the
 * shared BuiltinFile.
 */
#include "http/assets.hpp"

#include <algorithm>

#include "http/builtin_file.hpp"

namespace velk::http {

std::optional<AssetBytes> StaticAssets::get(std::string_view name) {
  const auto& table = embedded::kAssets;
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const embedded::Entry& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  // BuiltinFile lists its blobs in table order, so this position selects both forms.
  const auto index = static_cast<std::size_t>(it - table.begin());
  const auto& file = BuiltinFile::instance();
  return AssetBytes{file.asset(index), file.asset_gzip(index)};
}

std::span<const embedded::Entry> StaticAssets::entries() { return embedded::kAssets; }

}  // namespace velk::http
