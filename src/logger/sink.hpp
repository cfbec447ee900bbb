#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "logger/channel.hpp"
#include "logger/clock.hpp"
#include "logger/config.hpp"
#include "logger/layout.hpp"
#include "logger/ratelimit.hpp"
#include "logger/result.hpp"
#include "logger/writer_msg.hpp"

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
// destination path, and queues both for its writer thread, which does all file I/O.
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
  Logger(LoggerConfig config, OverflowPolicy policy, WallClock clock, Sender<WriterMsg> sender);
  Result<> count_other(LoggerError error);

  LoggerConfig config_;
  OverflowPolicy policy_;
  WallClock clock_;
  RateLimiter limiter_;
  PathLayout layout_;
  // The sending end used by every `log` call and by `shutdown`. It lives as long as the sink, so
  // callers need no copy of their own; after shutdown, sends fail once the writer is gone.
  Sender<WriterMsg> sender_;
  std::thread writer_;
  std::atomic<bool> shut_down_{false};

  std::atomic<std::uint64_t> dropped_low_{0};
  std::atomic<std::uint64_t> dropped_info_{0};
  std::atomic<std::uint64_t> dropped_other_{0};
  std::atomic<std::uint64_t> rate_limited_{0};
  std::atomic<std::uint64_t> too_large_{0};
};

}  // namespace velk::logger
