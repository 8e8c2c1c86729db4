/*
 * Hands out permits from an atomic count that a background thread raises by one per interval. Get
 * lowers the same count, and both sides use compare-and-swap, so no lock guards it. The thread is
 * declared last and therefore joined before the fields it reads are destroyed.
 */
#include "ratelimit/ratelimit.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace plumeter::ratelimit {

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size) {
  if (size <= 0) return Fail("limit must be greater than zero");
  // The refill loop divides by the interval, so zero must not get past this point.
  if (interval <= std::chrono::nanoseconds::zero()) return Fail("invalid limit");
  try {
    return std::make_shared<RateLimiter>(interval, size);
  } catch (const std::system_error& e) {  // no thread could be started
    return Fail(fmt::format("start rate limiter: {}", e.what()));
  }
}

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, std::int64_t size)
    : tokens(size),
      capacity(size),
      limit(interval),
      created(std::chrono::steady_clock::now()),
      ticker([this](std::stop_token stop) { startRefreshTokens(std::move(stop)); }) {}

RateLimiter::~RateLimiter() {
  ticker.request_stop();  // wakes the wait below; the jthread joins
}

Status RateLimiter::Get() {
  std::int64_t have = tokens.load(std::memory_order_relaxed);
  while (have > 0) {
    // A failed exchange reloads have, so the loop tests for an empty bucket again before it
    // retries.
    if (tokens.compare_exchange_weak(have, have - 1, std::memory_order_acq_rel)) {
      return {};
    }
  }
  return Fail("rate limited");
}

void RateLimiter::putToken() {
  std::int64_t have = tokens.load(std::memory_order_relaxed);
  while (have < capacity) {
    if (tokens.compare_exchange_weak(have, have + 1, std::memory_order_acq_rel)) return;
  }
}

void RateLimiter::startRefreshTokens(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // Local to this thread: it protects no data and exists because the wait needs a lock.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  const auto period = std::chrono::duration_cast<Clock::duration>(limit);
  auto next = created;
  while (!stop.stop_requested()) {
    // An interval too long to add to the clock simply never fires.
    if (next > Clock::time_point::max() - period) {
      wake.wait(lock, stop, [] { return false; });
      return;
    }
    next += period;
    // The predicate is never true, so just the deadline or a stop request ends the wait; a stop
    // adds no token.
    if (wake.wait_until(lock, stop, next, [] { return false; }); stop.stop_requested()) return;
    putToken();
    // Firings missed while the thread was held up are lost, not saved up.
    const auto behind = Clock::now() - next;
    // Skips whole periods, keeping the firings on the grid that starts at created: 250 ms behind
    // with a 100 ms period moves next by 200 ms, and the following firing comes 50 ms from now.
    if (behind >= period) next += behind / period * period;
  }
}

}  // namespace plumeter::ratelimit
