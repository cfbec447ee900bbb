#include "logger/ratelimit.hpp"

#include <algorithm>
#include <limits>

namespace velk::logger {

RateLimiter::RateLimiter(const LoggerConfig& config)
    : enabled_(config.rate_limit_per_sec.has_value()),
      refill_per_sec_(static_cast<double>(config.rate_limit_per_sec.value_or(0))),
      max_sources_(config.rate_limit_max_sources),
      burst_(config.rate_limit_burst),
      sustained_secs_(config.rate_limit_sustained_secs),
      block_secs_(config.rate_limit_block_secs) {}

RateBucket& RateLimiter::bucket_for(std::string_view src, std::uint64_t now) {
  if (auto found = buckets_.find(src); found != buckets_.end()) return found->second;
  // Forgetting the least recently seen source bounds the memory a flood of names can take.
  // The scan is linear but only runs when a new source arrives at the limit.
  if (!buckets_.empty() && buckets_.size() >= max_sources_) {
    auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
      return a.second.last_seen < b.second.last_seen;
    });
    buckets_.erase(oldest);
  }
  RateBucket fresh;
  fresh.tokens = burst_;
  fresh.last_refill = now;
  fresh.last_seen = now;
  return buckets_.emplace(std::string(src), fresh).first->second;
}

std::optional<std::uint64_t> RateLimiter::check(std::string_view src, std::uint64_t now) {
  const std::lock_guard lock(mutex_);
  RateBucket& bucket = bucket_for(src, now);
  bucket.last_seen = now;

  if (bucket.blocked_until > now) return bucket.blocked_until - now;

  if (bucket.blocked_until != 0) {
    // The block is over: the source starts again with a full bucket.
    bucket.tokens = burst_;
    bucket.last_refill = now;
    bucket.exhausted_since.reset();
    bucket.blocked_until = 0;
  } else if (now > bucket.last_refill) {
    // Refill per elapsed clock second; nothing is added within a second or when the clock went back.
    const double added = refill_per_sec_ * static_cast<double>(now - bucket.last_refill);
    bucket.tokens = std::min(bucket.tokens + added, static_cast<double>(burst_));
    bucket.last_refill = now;
  }

  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    bucket.exhausted_since.reset();
    return std::nullopt;
  }
  return refuse_exhausted(bucket, now);
}

std::optional<std::uint64_t> RateLimiter::refuse_exhausted(RateBucket& bucket, std::uint64_t now) const {
  if (!bucket.exhausted_since) bucket.exhausted_since = now;
  const std::uint64_t exhausted_for = now >= *bucket.exhausted_since ? now - *bucket.exhausted_since : 0;
  if (exhausted_for + 1 >= sustained_secs_) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    bucket.blocked_until = now > kMax - block_secs_ ? kMax : now + block_secs_;
    bucket.tokens = 0;
    bucket.exhausted_since.reset();
    return bucket.blocked_until - now;
  }
  // Not blocked: the next clock second brings new tokens.
  return 1;
}

}  // namespace velk::logger
