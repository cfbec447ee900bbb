// Console line layout, colours, and which console takes which level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "logging/console_sink.hpp"

namespace velk::logging {
namespace {

using spdlog::level::level_enum;

// 2025-03-09T14:07:55.031942Z
const auto kTime = std::chrono::system_clock::time_point(std::chrono::microseconds(1741529275031942LL));

// spdlog's log_msg only views the logger name and text, so both must outlive the returned message;
// the literals passed here do.
spdlog::details::log_msg message(level_enum level, std::string_view text,
                                 std::string_view target = "velk_embedder_ui",
                                 std::chrono::system_clock::time_point time = kTime) {
  // Passing the time explicitly keeps spdlog from stamping the record with the current time, which
  // is what lets the tests compare whole lines exactly.
  return spdlog::details::log_msg(time, spdlog::source_loc{}, target, level, text);
}

TEST(ConsoleLine, PlainLayout) {
  // The level column is five characters wide and right-aligned, hence the second space before INFO
  // and WARN. Critical has no label of its own and prints as ERROR.
  const std::pair<level_enum, std::string> cases[] = {
      {level_enum::trace, "2025-03-09T14:07:55.031942Z TRACE velk_embedder_ui: hi\n"},
      {level_enum::debug, "2025-03-09T14:07:55.031942Z DEBUG velk_embedder_ui: hi\n"},
      {level_enum::info, "2025-03-09T14:07:55.031942Z  INFO velk_embedder_ui: hi\n"},
      {level_enum::warn, "2025-03-09T14:07:55.031942Z  WARN velk_embedder_ui: hi\n"},
      {level_enum::err, "2025-03-09T14:07:55.031942Z ERROR velk_embedder_ui: hi\n"},
      {level_enum::critical, "2025-03-09T14:07:55.031942Z ERROR velk_embedder_ui: hi\n"},
  };
  for (const auto& [level, line] : cases) EXPECT_EQ(format_console_line(message(level, "hi"), false), line);
}

TEST(ConsoleLine, TimestampEdges) {
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  // Whole seconds keep six zero digits; times before the epoch count back from it.
  EXPECT_EQ(format_console_line(
                message(level_enum::info, "m", "t", system_clock::time_point(microseconds(0))), false),
            "1970-01-01T00:00:00.000000Z  INFO t: m\n");
  // One microsecond before the epoch must round down to second -1 with fraction 999999. Rounding
  // toward zero would give second 0 and a fraction of -1.
  EXPECT_EQ(format_console_line(
                message(level_enum::info, "m", "t", system_clock::time_point(microseconds(-1))), false),
            "1969-12-31T23:59:59.999999Z  INFO t: m\n");
}

// The padding space of INFO and WARN sits inside the colour sequence, after the escape code, so
// the visible columns match the plain layout. Timestamp and level each end with their own reset,
// leaving the target and text uncoloured.
TEST(ConsoleLine, ColourDimsTheTimestampAndColoursTheLevel) {
  const std::pair<level_enum, std::string> cases[] = {
      {level_enum::trace, "\x1b[35mTRACE"}, {level_enum::debug, "\x1b[34mDEBUG"},
      {level_enum::info, "\x1b[32m INFO"},  {level_enum::warn, "\x1b[33m WARN"},
      {level_enum::err, "\x1b[31mERROR"},
  };
  for (const auto& [level, coloured_level] : cases) {
    EXPECT_EQ(
        format_console_line(message(level, "hi"), true),
        "\x1b[2m2025-03-09T14:07:55.031942Z\x1b[0m " + coloured_level + "\x1b[0m velk_embedder_ui: hi\n");
  }
}

TEST(ConsoleLine, ColourUnlessNoColorHasAValue) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"yes please", false}, {"\xFF", true},  // not UTF-8
  };
  // Each row expects its own answer within one process, so colour_from_env has to read the
  // variable on every call; a cached first result would fail at "1".
  for (const auto& [value, colour] : cases) {
    if (value == nullptr) {
      ::unsetenv("NO_COLOR");
    } else {
      ::setenv("NO_COLOR", value, 1);
    }
    EXPECT_EQ(colour_from_env(), colour) << (value ? value : "<unset>");
  }
  ::unsetenv("NO_COLOR");
}

TEST(ConsoleSink, EachConsoleTakesOnlyItsLevels) {
  int out_pipe[2];
  int err_pipe[2];
  // Both write ends stay open while the pipes are read, so a blocking read on an empty pipe would
  // hang the test; non-blocking, it returns -1 at once.
  ASSERT_EQ(::pipe2(out_pipe, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_NONBLOCK), 0);
  ConsoleSink out(out_pipe[1], level_enum::trace, level_enum::info, false);
  ConsoleSink err(err_pipe[1], level_enum::warn, level_enum::critical, false);
  for (const auto level :
       {level_enum::trace, level_enum::debug, level_enum::info, level_enum::warn, level_enum::err}) {
    const auto name = spdlog::level::to_string_view(level);
    // The text is spdlog's own level name, so a warn record reads "WARN" in the column but
    // "warning" as its message.
    const auto msg = message(level, std::string_view(name.data(), name.size()));
    // spdlog asks should_log before log; do the same.
    if (out.should_log(level)) out.log(msg);
    if (err.should_log(level)) err.log(msg);
  }
  // A single read suffices because three short lines fit well within 4096 bytes. An error or an
  // empty pipe yields an empty string. Nothing flushes the sinks first, so log must have written
  // to the descriptor by the time it returns.
  const auto drain = [](int fd) {
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  EXPECT_EQ(drain(out_pipe[0]),
            "2025-03-09T14:07:55.031942Z TRACE velk_embedder_ui: trace\n"
            "2025-03-09T14:07:55.031942Z DEBUG velk_embedder_ui: debug\n"
            "2025-03-09T14:07:55.031942Z  INFO velk_embedder_ui: info\n");
  EXPECT_EQ(drain(err_pipe[0]),
            "2025-03-09T14:07:55.031942Z  WARN velk_embedder_ui: warning\n"
            "2025-03-09T14:07:55.031942Z ERROR velk_embedder_ui: error\n");
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace velk::logging
