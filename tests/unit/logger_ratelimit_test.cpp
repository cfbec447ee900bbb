// Per-source token buckets, driven by a fake wall clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "logger/ratelimit.hpp"

namespace velk::logger {
namespace {

class RateLimiterTest : public testing::Test {
 protected:
  std::uint64_t now = 1000000;  // the wall clock, in seconds
  LoggerConfig config;          // the program's values: 100/s, burst 200, block after 3 s for 30 s

  RateLimiter make() { return RateLimiter(config); }

  // How many of `count` records of `src` the limiter admits at the current time.
  int admitted(RateLimiter& limiter, const std::string& src, int count) const {
    int passed = 0;
    for (int i = 0; i < count; ++i) passed += limiter.check(src, now).has_value() ? 0 : 1;
    return passed;
  }
};

TEST_F(RateLimiterTest, BurstThenRefillPerClockSecond) {
  RateLimiter limiter = make();
  EXPECT_EQ(admitted(limiter, "a", 250), 200);
  EXPECT_EQ(limiter.check("a", now), std::optional<std::uint64_t>(1));  // refused, not blocked
  EXPECT_EQ(admitted(limiter, "b", 10), 10);                            // each source has its own bucket
  now += 1;
  EXPECT_EQ(admitted(limiter, "a", 250), 100);
  now += 5;  // a long pause refills up to the burst, not beyond
  EXPECT_EQ(admitted(limiter, "a", 250), 200);
}

TEST_F(RateLimiterTest, ASteadyFloodIsThrottledButNeverBlocked) {
  RateLimiter limiter = make();
  EXPECT_EQ(admitted(limiter, "flood", 1000), 200);
  for (int second = 1; second < 60; ++second) {
    now += 1;
    ASSERT_EQ(admitted(limiter, "flood", 1000), 100) << "second " << second;
  }
}

TEST_F(RateLimiterTest, ClockGoingBackStopsRefillAndSustainedExhaustionBlocks) {
  RateLimiter limiter = make();
  const std::uint64_t t = now;
  EXPECT_EQ(admitted(limiter, "a", 1), 1);  // refilled at t
  now = t - 10;
  EXPECT_EQ(admitted(limiter, "a", 300), 199);  // no tokens are added while before t
  now = t - 9;
  EXPECT_EQ(admitted(limiter, "a", 1), 0);
  now = t - 8;  // two seconds after the first refusal: blocked until t + 22
  EXPECT_EQ(limiter.check("a", now), std::optional<std::uint64_t>(30));
  now = t + 21;
  EXPECT_EQ(limiter.check("a", now), std::optional<std::uint64_t>(1));
  now = t + 22;  // the block is over: a full bucket again
  EXPECT_EQ(admitted(limiter, "a", 250), 200);
}

TEST_F(RateLimiterTest, AnAdmittedRecordEndsTheDrySpell) {
  config.rate_limit_sustained_secs = 2;
  RateLimiter limiter = make();
  const std::uint64_t t = now;
  EXPECT_EQ(admitted(limiter, "a", 201), 200);  // first refusal at t
  now = t - 5;
  EXPECT_EQ(admitted(limiter, "a", 1), 0);  // clock went back: exhausted time counts as 0
  now = t + 1;
  EXPECT_EQ(admitted(limiter, "a", 1), 1);  // refill; exhaustion cleared
  EXPECT_EQ(admitted(limiter, "a", 200), 99);
  EXPECT_EQ(limiter.check("a", now), std::optional<std::uint64_t>(1));  // a new dry spell starts at t+1
}

TEST_F(RateLimiterTest, FloodOfSourcesForgetsTheOneSeenLongestAgo) {
  // "first" is exhausted, then `others` new sources arrive one second later; when it comes back,
  // a tracked "first" has one second of refill (100), a forgotten one a full bucket (200).
  const auto tokens_of_first_after = [&](int others) {
    RateLimiter limiter = make();
    EXPECT_EQ(admitted(limiter, "first", 250), 200);
    now += 1;
    for (int i = 0; i < others; ++i) EXPECT_EQ(admitted(limiter, "s" + std::to_string(i), 1), 1);
    const int result = admitted(limiter, "first", 250);
    now += 10;
    return result;
  };
  EXPECT_EQ(tokens_of_first_after(4095), 100);  // 4096 sources: all tracked
  EXPECT_EQ(tokens_of_first_after(4096), 200);  // the 4097th pushed out the oldest
}

TEST_F(RateLimiterTest, DisabledWithoutARate) {
  config.rate_limit_per_sec.reset();
  EXPECT_FALSE(make().enabled());
  config.rate_limit_per_sec = 100;
  EXPECT_TRUE(make().enabled());
}

}  // namespace
}  // namespace velk::logger
