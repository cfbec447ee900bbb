#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "logger/clock.hpp"
#include "logger/config.hpp"
#include "logger/result.hpp"

namespace velk::logger {

// Records refused or dropped by the sink, by reason.
struct DropCounters {
  std::uint64_t dropped_low = 0;    // queue full, level code 0
  std::uint64_t dropped_info = 0;   // queue full, level code 10
  std::uint64_t dropped_other = 0;  // queue full with another level, shut down, bad source, writer gone
  std::uint64_t rate_limited = 0;
  std::uint64_t too_large = 0;
};

// The velk-logger sink: any thread hands it records; it checks them, builds the line and the
// destination path, and queues both for its writer thread, which does all file I/O. The queue,
// the rate limiter and the writer are its own business (sink.cpp): this header shows only what a
// caller uses.
class Logger {
 public:
  // Starts the writer thread ("velk-logger"). Fails with `Io` when the thread (or the queue)
  // cannot be created. Touches nothing on disk.
  static Result<std::shared_ptr<Logger>> with_overflow(const LoggerConfig& config, OverflowPolicy policy);
  // The same with an injected wall clock, which dates the files, fills in `ts` 0 and drives
  // the rate limiter.
  static Result<std::shared_ptr<Logger>> with_clock(const LoggerConfig& config, OverflowPolicy policy,
                                                    WallClock clock);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Releasing the last reference shuts the sink down.
  ~Logger();

  // Queues one record: ok when it was queued, otherwise the reason it was not. `ts` 0 means
  // now. A record dropped because the queue is full is answered with `QueueFull` and counted by
  // level in `dropped_low`, `dropped_info` or `dropped_other`.
  Result<> log(std::string_view src, std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
               std::span<const std::string> tags, std::string_view message);

  // Stops taking records, lets the writer drain the queue and write everything out, and waits
  // for the writer thread to end. Only the first call does anything.
  void shutdown();

  [[nodiscard]] DropCounters counters() const;

 private:
  struct State;  // the checks' settings, the queue's sending end, the writer thread, the counters

  explicit Logger(std::unique_ptr<State> state);
  Result<> count_other(LoggerError error);

  std::unique_ptr<State> state_;
};

}  // namespace velk::logger
