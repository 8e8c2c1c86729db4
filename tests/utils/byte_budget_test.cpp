/*
 * Checks a byte counter with a fixed limit, where TryTake either takes the whole amount or refuses
 * it and Give returns it, first from one thread and then from eight at once.
 */
#include "utils/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <thread>
#include <vector>

namespace plumeter::utils {
namespace {

TEST(ByteBudgetTest, TakesUpToTheLimitRefusesPastItAndTakesAgainWhatWasGivenBack) {
  ByteBudget budget(100);
  EXPECT_TRUE(budget.TryTake(60));
  // 60 + 41 would be 101. The refusal must leave the count at 60, or the 40 that exactly fills the
  // budget wouldn't fit next.
  EXPECT_FALSE(budget.TryTake(41));
  EXPECT_TRUE(budget.TryTake(40));
  EXPECT_FALSE(budget.TryTake(1));
  // A request larger than the whole budget, or one that would wrap the count, is refused.
  budget.Give(100);
  EXPECT_FALSE(budget.TryTake(101));
  EXPECT_FALSE(budget.TryTake(std::numeric_limits<std::size_t>::max()));
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ByteBudgetTest, ConcurrentHoldersNeverPassTheLimitTogether) {
  // Three holders fit, with 900 bytes; a fourth would make 1200 and must be refused.
  ByteBudget budget(1000);
  std::vector<std::thread> threads;
  std::atomic<bool> over{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (budget.TryTake(300)) {
          if (budget.held() > 1000) over = true;
          budget.Give(300);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(over.load());
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace plumeter::utils
