#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace plumeter::ratelimit {
namespace {

using namespace std::chrono_literals;

TEST(NewRateLimiterTest, RefusesBadSettingsSizeFirst) {
  const struct {
    std::chrono::nanoseconds interval;
    std::int64_t size;
    const char* want;
  } cases[] = {
      {1s, 0, "limit must be greater than zero"},
      {0s, 0, "limit must be greater than zero"},
      {-1s, -5, "limit must be greater than zero"},
      {0s, 1, "invalid limit"},
      {-1ns, 100, "invalid limit"},
  };
  for (const auto& c : cases) {
    auto limiter = NewRateLimiter(c.interval, c.size);
    ASSERT_FALSE(limiter.has_value());
    EXPECT_EQ(limiter.error().message(), c.want);
  }
}

// Takes tokens until refused; bounded so that a broken limiter cannot hang the test.
int Drain(RateLimiter& limiter) {
  int taken = 0;
  while (taken < 1'000'000 && limiter.Get()) ++taken;
  return taken;
}

TEST(RateLimiterTest, StartsFullThenRefuses) {
  auto limiter = NewRateLimiter(1h, 100);
  ASSERT_TRUE(limiter.has_value());
  EXPECT_EQ(Drain(*limiter.value()), 100);
  const Status refused = limiter.value()->Get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "rate limited");
}

// Waits up to `deadline` for a token to come back.
bool TokenWithin(RateLimiter& limiter, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (limiter.Get()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(RateLimiterTest, RefillsOneTokenPerIntervalUpToTheSize) {
  auto limiter = NewRateLimiter(20ms, 2);
  ASSERT_TRUE(limiter.has_value());
  RateLimiter& l = *limiter.value();
  // A firing may land between two takes, so a drain can see one token more than it held.
  EXPECT_GE(Drain(l), 2);
  EXPECT_TRUE(TokenWithin(l, 5s));
  // Left alone for fifteen intervals, the bucket holds its size (firings are not saved up).
  std::this_thread::sleep_for(300ms);
  const int held = Drain(l);
  EXPECT_GE(held, 2);
  EXPECT_LE(held, 3);
}

TEST(RateLimiterTest, NoTokenIsHandedOutTwiceUnderContention) {
  auto limiter = NewRateLimiter(1h, 10'000);
  ASSERT_TRUE(limiter.has_value());
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2'000; ++i) {
        if (limiter.value()->Get()) ++taken;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken.load(), 10'000);
}

TEST(RateLimiterTest, DestroyingStopsTheRefillThreadPromptly) {
  // An interval too long to add to the clock, and many short-lived limiters: neither may
  // hang or touch a destroyed limiter.
  for (int i = 0; i < 50; ++i) {
    auto fast = NewRateLimiter(1ms, 1);
    auto never = NewRateLimiter(std::chrono::nanoseconds::max(), 1);
    ASSERT_TRUE(fast.has_value() && never.has_value());
    EXPECT_TRUE(never.value()->Get());
  }
  auto huge = NewRateLimiter(1s, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(huge.value()->Get());
}

}  // namespace
}  // namespace plumeter::ratelimit
