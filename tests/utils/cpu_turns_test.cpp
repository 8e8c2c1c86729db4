#include "utils/cpu_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

namespace plumeter::utils {
namespace {

using namespace std::chrono_literals;

// A gate the test opens: threads block in Pass until then.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void Pass() {
    std::unique_lock lock(mu);
    ++waiting;
    changed.notify_all();
    changed.wait_for(lock, 10s, [this] { return open; });
    --waiting;
  }
  bool WaitForWaiting(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
};

TEST(CpuTurnsTest, WaitersHoldNoTurnAndTheWorkAfterTheWaitIsBounded) {
  CpuTurns turns(2);
  Gate upstream;  // the slow Fluentd
  Gate cpu;       // the CPU work after the fetch
  std::atomic<int> inCpu{0};
  std::atomic<int> maxInCpu{0};
  std::atomic<int> done{0};
  constexpr int kScrapes = 8;

  std::vector<std::thread> scrapes;
  for (int i = 0; i < kScrapes; ++i) {
    scrapes.emplace_back([&] {
      CpuTurns::Turn turn(turns);
      turn.Hold();  // some work before the fetch
      {
        const CpuTurns::Waiting waiting(turns);
        upstream.Pass();
      }
      EXPECT_TRUE(turn.held());
      const int now = ++inCpu;
      for (int seen = maxInCpu.load(); now > seen && !maxInCpu.compare_exchange_weak(seen, now);) {
      }
      cpu.Pass();
      --inCpu;
      ++done;
    });
  }
  // All eight wait on the upstream at once, though only two turns exist: waiting holds none.
  ASSERT_TRUE(upstream.WaitForWaiting(kScrapes));
  EXPECT_EQ(turns.Held(), 0u);

  upstream.Open();
  // Two get their turn back for the CPU work; the other six wait for a turn, not in it.
  ASSERT_TRUE(cpu.WaitForWaiting(2));
  EXPECT_TRUE(Eventually([&] { return turns.Held() == 2; }));
  EXPECT_EQ(inCpu.load(), 2);
  cpu.Open();
  for (auto& t : scrapes) t.join();
  EXPECT_EQ(done.load(), kScrapes);
  EXPECT_EQ(maxInCpu.load(), 2);
  EXPECT_EQ(turns.Held(), 0u);
}

TEST(CpuTurnsTest, ATurnIsTakenLazilyAtTheEndOfTheFirstWaitAndNestedTurnsShareIt) {
  CpuTurns turns(1);
  {
    CpuTurns::Turn turn(turns);
    EXPECT_FALSE(turn.held());
    EXPECT_EQ(turns.Held(), 0u);
    { const CpuTurns::Waiting waiting(turns); }
    EXPECT_TRUE(turn.held());
    EXPECT_EQ(turns.Held(), 1u);
    {
      // A nested claim on the same turns must not wait for a second one (it would deadlock
      // with a single turn).
      CpuTurns::Turn inner(turns);
      inner.Hold();
      EXPECT_TRUE(inner.held());
      EXPECT_EQ(turns.Held(), 1u);
      { const CpuTurns::Waiting waiting(turns); }
    }
    EXPECT_TRUE(turn.held());
    turn.Hold();
    EXPECT_EQ(turns.Held(), 1u);
  }
  EXPECT_EQ(turns.Held(), 0u);

  // Without a Turn, Waiting gives nothing back and takes nothing.
  { const CpuTurns::Waiting waiting(turns); }
  EXPECT_EQ(turns.Held(), 0u);

  // A Turn on other turns is not lent out by a Waiting on these.
  CpuTurns other(1);
  CpuTurns::Turn foreign(other);
  foreign.Hold();
  { const CpuTurns::Waiting waiting(turns); }
  EXPECT_EQ(other.Held(), 1u);
  EXPECT_EQ(turns.Held(), 0u);
}

TEST(CpuTurnsTest, TurnsGoInTheOrderTheyWereAskedFor) {
  CpuTurns turns(1);
  CpuTurns::Turn first(turns);
  first.Hold();
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> later;
  for (int i = 0; i < 4; ++i) {
    later.emplace_back([&, i] {
      CpuTurns::Turn turn(turns);
      turn.Hold();
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    // The next thread asks only once this one is in line.
    ASSERT_TRUE(Eventually([&] { return turns.Waiters() == static_cast<std::size_t>(i + 1); }));
  }
  { const CpuTurns::Waiting waiting(turns); }  // gives the turn away and waits for it again
  for (auto& t : later) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace plumeter::utils
