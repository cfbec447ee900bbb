#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace velk::logger {

// Wall-clock reading in whole seconds since the Unix epoch; a reading before the epoch is 0.
// Injectable so that tests can drive the rate limiter and the file dates with a fake clock.
using WallClock = std::function<std::uint64_t()>;

inline std::uint64_t system_wall_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace velk::logger
