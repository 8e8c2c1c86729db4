// Token bucket: holds at most `size` tokens, starts full, gains one token per interval.
// Get may be called from any number of threads at once and never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "utils/error.h"

namespace plumeter::ratelimit {

class RateLimiter {
 public:
  // Use NewRateLimiter, which checks the arguments.
  RateLimiter(std::chrono::nanoseconds interval, std::int64_t size);
  // Stops and joins the refill thread; the daemon keeps its limiter until the process ends.
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token, or returns Error("rate limited") when there is none.
  Status Get();

 private:
  // Adds one token when there is room; a token with no room is dropped.
  void putToken();
  void startRefreshTokens(std::stop_token stop);

  // The bounded queue of empty tokens is a count: taking and putting are single
  // compare-and-swap steps, so neither side ever waits and the count never leaves [0, size].
  std::atomic<std::int64_t> tokens;
  const std::int64_t capacity;
  const std::chrono::nanoseconds limit;
  const std::chrono::steady_clock::time_point created;  // the first firing is one limit later
  std::jthread ticker;                                  // last: starts after the fields it reads
};

// Errors: "limit must be greater than zero" (size <= 0, checked first), "invalid limit"
// (interval <= 0). The first refill comes one interval after this call.
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size);

}  // namespace plumeter::ratelimit
