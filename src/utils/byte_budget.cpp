/*
 * Draws bytes from the shared limit with a compare-exchange loop, so two callers cannot both
 * succeed on the same old count.
 */
#include "utils/byte_budget.h"

namespace plumeter::utils {

bool ByteBudget::TryTake(std::size_t n) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids an overflow of held + n: with a limit of 100 and 70 held, 30 passes and
    // 31 fails.
    if (n > limit_ || held > limit_ - n) return false;
  } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  return true;
}

}  // namespace plumeter::utils
