// The level filter read from SPDLOG_LEVEL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "logging/level_filter.hpp"

namespace velk::logging {
namespace {

using spdlog::level::level_enum;

// A bare level sets the global level, and name=level sets one logger's. With no bare level the
// global one stays at info, as in "velk_embedder_ui=debug". Case, spaces around names and levels,
// and a trailing comma make no difference.
TEST(LevelFilter, ParsesLevelsAndPerLoggerDirectives) {
  struct Case {
    std::string text;
    level_enum global;
    std::map<std::string, level_enum> per_logger;
  };
  const Case cases[] = {
      {"debug", level_enum::debug, {}},
      {"TRACE", level_enum::trace, {}},
      {" warn ", level_enum::warn, {}},
      {"warning", level_enum::warn, {}},
      {"err", level_enum::err, {}},
      {"off", level_enum::off, {}},
      {"velk_embedder_ui=debug", level_enum::info, {{"velk_embedder_ui", level_enum::debug}}},
      {"error,velk_embedder_ui=trace, other = critical",
       level_enum::err,
       {{"velk_embedder_ui", level_enum::trace}, {"other", level_enum::critical}}},
      {"info,", level_enum::info, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto filter = parse_level_filter(c.text);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->global, c.global);
    // Copying into an ordered map makes the comparison independent of the order in which the
    // filter holds its entries.
    const std::map<std::string, level_enum> per_logger(filter->per_logger.begin(), filter->per_logger.end());
    EXPECT_EQ(per_logger, c.per_logger);
  }
}

TEST(LevelFilter, AnyBadDirectiveRejectsTheWholeFilter) {
  // The valid "debug" in "debug,verbose" is not kept. An empty part is tolerated after a real
  // directive, as in "info,", but " , " holds no directive at all and is rejected.
  for (const char* text : {"verbose", "debug,verbose", "=debug", "x=", "x=loud", "", " , ", "a=b=c"}) {
    EXPECT_FALSE(parse_level_filter(text).has_value()) << text;
  }
}

TEST(LevelFilter, EnvironmentFallsBackToInfo) {
  const std::pair<const char*, level_enum> cases[] = {
      {nullptr, level_enum::info},                                      // unset
      {"", level_enum::info},                                           // empty counts as unset
      {"debug", level_enum::debug},    {"nonsense", level_enum::info},  // unparsable
      {"deb\xFFug", level_enum::info},                                  // not UTF-8
  };
  for (const auto& [value, expected] : cases) {
    if (value == nullptr) {
      ::unsetenv("SPDLOG_LEVEL");
    } else {
      ::setenv("SPDLOG_LEVEL", value, 1);
    }
    // The variable must be read afresh on each call, since the rows change it within one process.
    // The fallback is a complete filter: info globally and no per-logger entries.
    const LevelFilter filter = level_filter_from_env();
    EXPECT_EQ(filter.global, expected) << (value ? value : "<unset>");
    EXPECT_TRUE(filter.per_logger.empty());
  }
  ::unsetenv("SPDLOG_LEVEL");
}

}  // namespace
}  // namespace velk::logging
