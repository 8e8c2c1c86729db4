#include "utils/heavy_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace plumeter::utils {
namespace {

TEST(HeavyWorkGate, AdmitsAsManyAtOnceAsItHasSlots) {
  HeavyWorkGate gate(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const HeavyWorkGate::Scope scope(gate);
      HeavyWorkGate::Enter();
      HeavyWorkGate::Enter();  // a second Enter takes no second slot
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(gate.Holding(), 0u);
}

TEST(HeavyWorkGate, HeldUntilTheScopeClosesAndNothingWithoutAScope) {
  HeavyWorkGate gate(1);
  HeavyWorkGate::Enter();  // no scope: nothing to hold
  EXPECT_EQ(gate.Holding(), 0u);
  {
    const HeavyWorkGate::Scope scope(gate);
    EXPECT_EQ(gate.Holding(), 0u);  // opening a scope takes no slot
    HeavyWorkGate::Enter();
    EXPECT_EQ(gate.Holding(), 1u);
    HeavyWorkGate::Enter();  // with one slot, a second take would never return
    EXPECT_EQ(gate.Holding(), 1u);
  }
  EXPECT_EQ(gate.Holding(), 0u);
  HeavyWorkGate::Enter();  // the closed scope is gone from this thread
  EXPECT_EQ(gate.Holding(), 0u);
}

TEST(HeavyWorkGate, ZeroSlotsStillAdmitsOne) {
  HeavyWorkGate gate(0);
  const HeavyWorkGate::Scope scope(gate);
  HeavyWorkGate::Enter();
  EXPECT_EQ(gate.Holding(), 1u);
}

}  // namespace
}  // namespace plumeter::utils
