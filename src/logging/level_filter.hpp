#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::logging {

// The process-wide level filter: a level for every logger (target) and optional levels for
// loggers named in full.
struct LevelFilter {
  spdlog::level::level_enum global = spdlog::level::info;
  std::unordered_map<std::string, spdlog::level::level_enum> per_logger;
};

// Parses a filter of comma-separated directives, each either a level ("debug") or a logger name
// and a level ("velk_embedder_ui=trace"). Levels: trace, debug, info, warn/warning, error/err,
// critical, off, in any case. A directive without a name sets the level of every other logger;
// without one, other loggers stay at info. Nothing when any directive fails to parse, so one
// mistake cannot silently switch logging off.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

// The filter from the SPDLOG_LEVEL environment variable. Unset, empty, not UTF-8 or
// unparsable: everything at info and above. An empty value counts as unset, as it does for
// spdlog's own environment loader.
LevelFilter level_filter_from_env();

}  // namespace velk::logging
