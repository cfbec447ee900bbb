#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logger/config.hpp"

namespace velk::logger {

// Token bucket of one source. Times are whole wall-clock seconds since the epoch.
struct RateBucket {
  double tokens = 0;
  std::uint64_t last_refill = 0;
  std::uint64_t last_seen = 0;                   // picks the bucket to forget when full
  std::optional<std::uint64_t> exhausted_since;  // first refusal of the current dry spell
  std::uint64_t blocked_until = 0;               // 0 when not blocked
};

// Per-source token buckets: a burst, a steady refill per clock second, and a block for sources
// that stay exhausted. Tracks at most `rate_limit_max_sources` sources, forgetting the one seen
// longest ago. One lock covers a whole check.
class RateLimiter {
 public:
  explicit RateLimiter(const LoggerConfig& config);

  [[nodiscard]] bool enabled() const { return enabled_; }

  // Decides on one record of `src` at wall-clock second `now`. Empty when admitted; otherwise
  // the number of seconds after which the source can expect to be admitted again.
  std::optional<std::uint64_t> check(std::string_view src, std::uint64_t now);

 private:
  // Lets the map be searched with a string_view, so a known source costs no allocation.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Buckets = std::unordered_map<std::string, RateBucket, Hash, std::equal_to<>>;

  RateBucket& bucket_for(std::string_view src, std::uint64_t now);
  std::optional<std::uint64_t> refuse_exhausted(RateBucket& bucket, std::uint64_t now) const;

  bool enabled_;
  double refill_per_sec_;
  std::uint64_t max_sources_;
  std::uint32_t burst_;
  std::uint32_t sustained_secs_;
  std::uint32_t block_secs_;

  std::mutex mutex_;
  Buckets buckets_;
};

}  // namespace velk::logger
