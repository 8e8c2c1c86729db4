// Bytes that many holders draw from one limit, e.g. the upstream bodies of all fetches in
// flight. Lock-free; every member may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <cstddef>

namespace plumeter::utils {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes n bytes, or nothing and false when they would pass the limit.
  bool TryTake(std::size_t n);
  // Gives back bytes taken before.
  void Give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

  std::size_t limit() const { return limit_; }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace plumeter::utils
