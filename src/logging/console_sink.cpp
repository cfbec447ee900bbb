/*
 * Turns an spdlog message into one finished line of text and writes it to a file descriptor. The
 * sink's log() drops messages above its upper level, has format_console_line build the whole line
 * in memory, and hands that to a single write_all call. The lower level is kept by spdlog's sink
 * base class, and colour is fixed when the sink is constructed.
 */
#include "logging/console_sink.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "text_io/utf8.hpp"
#include "text_io/write_all.hpp"

namespace velk::logging {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view label;   // right-aligned in five columns
  std::string_view colour;  // ANSI foreground colour
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
      return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
      return {" WARN", "\x1b[33m"};
    default:
      return {"ERROR", "\x1b[31m"};  // error and critical
  }
}

// The clock's range (years 1677 to 2262) always has four-digit years and a valid UTC date.
void append_timestamp(fmt::memory_buffer& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(micros / 1000000);
  auto fraction = micros % 1000000;
  // At one microsecond before the epoch, micros is -1: secs starts as 0 and fraction as -1, and
  // they become -1 and 999999, which prints as 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) fraction += 1000000, --secs;  // before the epoch: floor, not truncate
  // gmtime_r fills this local struct rather than a shared static one, so threads can format lines
  // at the same time without a lock.
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

void append(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

}  // namespace

std::string format_console_line(const spdlog::details::log_msg& msg, bool colour) {
  fmt::memory_buffer out;
  if (colour) append(out, kDim);
  append_timestamp(out, msg.time);
  if (colour) append(out, kReset);
  out.push_back(' ');
  const LevelStyle style = style_of(msg.level);
  if (colour) append(out, style.colour);
  append(out, style.label);
  if (colour) append(out, kReset);
  out.push_back(' ');
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  // A logger without a name gets no target, and no stray ": " before the message.
  if (!target.empty()) {
    append(out, target);
    append(out, ": ");
  }
  append(out, std::string_view(msg.payload.data(), msg.payload.size()));
  out.push_back('\n');
  return fmt::to_string(out);
}

bool colour_from_env() {
  const char* value = std::getenv("NO_COLOR");
  // The order matters: the null test must come before the value is read. An empty NO_COLOR counts
  // as unset.
  return value == nullptr || *value == '\0' || !text_io::is_valid_utf8(value);
}

ConsoleSink::ConsoleSink(int fd, spdlog::level::level_enum lowest, spdlog::level::level_enum highest,
                         bool colour)
    : fd_(fd), highest_(highest), colour_(colour) {
  // spdlog's logger checks this minimum through should_log() before it calls log(), which is why
  // log() does not test it again.
  set_level(lowest);
}

void ConsoleSink::log(const spdlog::details::log_msg& msg) {
  // The base class has only a minimum level, so the upper bound is enforced here; a message
  // exactly at highest_ is still written.
  if (msg.level > highest_) return;
  const std::string line = format_console_line(msg, colour_);
  // One write per line; a failed write loses the line on this console only.
  (void)text_io::write_all(fd_, line);
}

}  // namespace velk::logging
