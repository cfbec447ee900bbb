/*
 * Reads log levels from the SPDLOG_LEVEL environment variable. The text is a comma-separated list
 * in which a bare level sets the global one and name=level sets it for one logger. Parsing is all
 * or nothing: one bad directive rejects the whole text, and level_filter_from_env then falls back
 * to a default-constructed LevelFilter.
 */
#include "logging/level_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "text_io/utf8.hpp"

namespace velk::logging {
namespace {

std::string_view trim(std::string_view text) {
  // isspace is undefined for negative values, which bytes above 127 become where char is signed,
  // hence the cast.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  using spdlog::level::level_enum;
  static constexpr std::array<std::pair<std::string_view, level_enum>, 9> kNames{{
      {"trace", level_enum::trace},
      {"debug", level_enum::debug},
      {"info", level_enum::info},
      {"warn", level_enum::warn},
      {"warning", level_enum::warn},
      {"error", level_enum::err},
      {"err", level_enum::err},
      {"critical", level_enum::critical},
      {"off", level_enum::off},
  }};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : kNames) {
    if (name == lower) return level;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  LevelFilter filter;
  bool any = false;
  std::size_t start = 0;
  // A missing comma counts as one at text.size(), so the last directive needs no special case. For
  // "info", comma is 4 and start becomes 5, which ends the loop; for "info," start becomes 5,
  // equal to the size, and one last empty directive is skipped.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view directive = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;  // "info," or ",," carry no directive
    // Only the first '=' splits, so "a=b=info" looks up the level "b=info" and fails.
    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      const auto level = parse_level(directive);
      if (!level) return std::nullopt;
      filter.global = *level;
    } else {
      const std::string_view name = trim(directive.substr(0, equals));
      const auto level = parse_level(trim(directive.substr(equals + 1)));
      if (name.empty() || !level) return std::nullopt;
      // A later directive for the same logger replaces the earlier one, as a later bare level does
      // for the global one.
      filter.per_logger[std::string(name)] = *level;
    }
    any = true;
  }
  // Text holding only blanks and commas is refused as well, rather than passed off as a filter.
  if (!any) return std::nullopt;
  return filter;
}

LevelFilter level_filter_from_env() {
  const char* value = std::getenv("SPDLOG_LEVEL");
  if (value == nullptr || !text_io::is_valid_utf8(value)) return {};
  return parse_level_filter(value).value_or(LevelFilter{});
}

}  // namespace velk::logging
