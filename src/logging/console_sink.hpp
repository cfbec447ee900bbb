#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

namespace velk::logging {

// One console line: "2025-03-09T14:07:55.031942Z  INFO target: message\n" (UTC, six fraction
// digits, level right-aligned in five columns). With colour, the timestamp is dimmed and the
// level coloured (TRACE purple, DEBUG blue, INFO green, WARN yellow, ERROR red).
std::string format_console_line(const spdlog::details::log_msg& msg, bool colour);

// True unless NO_COLOR is set to a non-empty, valid UTF-8 value.
bool colour_from_env();

// A console output for the levels from `lowest` to `highest`, writing each line to `fd` with a
// single write so that lines from different threads never interleave. It keeps no state between
// lines and takes no lock.
class ConsoleSink final : public spdlog::sinks::sink {
 public:
  ConsoleSink(int fd, spdlog::level::level_enum lowest, spdlog::level::level_enum highest, bool colour);

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  // The layout is fixed; spdlog's pattern formatter is not used.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  int fd_;
  spdlog::level::level_enum highest_;
  bool colour_;
};

}  // namespace velk::logging
