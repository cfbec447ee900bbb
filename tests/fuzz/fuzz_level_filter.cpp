// The level filter parser, on any text the environment variable could hold: it never fails
// other than by refusing, and what it accepts it gives back whole: parsing the filter written
// out again yields the same filter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logging/level_filter.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string_view level_name(spdlog::level::level_enum level) {
  static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
  return kNames[static_cast<int>(level)];
}

bool valid(spdlog::level::level_enum level) {
  return level >= spdlog::level::trace && level <= spdlog::level::off;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto filter = velk::logging::parse_level_filter(text);
  if (!filter) return 0;
  check(valid(filter->global));
  std::string written(level_name(filter->global));
  for (const auto& [name, level] : filter->per_logger) {
    check(valid(level));
    check(!name.empty());
    written += "," + name + "=" + std::string(level_name(level));
  }
  const auto again = velk::logging::parse_level_filter(written);
  check(again.has_value());
  check(again->global == filter->global && again->per_logger == filter->per_logger);
  return 0;
}
