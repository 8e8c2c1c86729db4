/*
 * Checks how CpuWork shares a fixed number of slots among calling threads: which thread the work
 * runs on, how much runs at once, in what order waiting work starts, and how an exception gets
 * back to its caller. The tests park work inside a Gate so that slots stay taken, and poll
 * Running() and Waiting() through Eventually until the wanted load is reached. Opening the gate
 * then releases the parked work, and the records are read once the callers have been joined.
 */
#include "utils/cpu_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eventually.h"

namespace plumeter::utils {
namespace {

using namespace std::chrono_literals;

// Work that records where and beside how much other work it ran, then blocks until opened.
struct Gate {
  // Guards the fields below. The tests read maxInside and order without it, which is sound only
  // after the threads that call Pass have been joined.
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int maxInside = 0;
  std::vector<int> order;

  void Pass(int id) {
    std::unique_lock lock(mu);
    maxInside = std::max(maxInside, ++inside);
    order.push_back(id);
    // The predicate is tested before sleeping, so work that enters after Open() goes straight
    // through. The 10 s bound lets the work return even if the gate is never opened.
    changed.wait_for(lock, 10s, [this] { return open; });
    --inside;
  }
  int Inside() {
    std::lock_guard lock(mu);
    return inside;
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
};

TEST(CpuWorkTest, WorkAloneRunsOnItsCallersThreadAndUnderLoadOnCpuThreadsAtMostSlotsAtOnce) {
  CpuWork cpu(2, {});
  std::thread::id ranOn;
  cpu.Run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  Gate gate;
  constexpr int kCallers = 8;
  // Sized up front so that each caller writes only its own element and nothing reallocates; the
  // elements are compared after the joins.
  std::vector<std::thread::id> callerOf(kCallers), runnerOf(kCallers);
  std::vector<std::thread> callers;
  const auto call = [&](int i) {
    callerOf[i] = std::this_thread::get_id();
    cpu.Run([&, i] {
      runnerOf[i] = std::this_thread::get_id();
      gate.Pass(i);
    });
  };
  callers.emplace_back(call, 0);
  // Caller 0 must hold its slot before the others start, or another caller could be the one that
  // finds the pool idle and runs on its own thread.
  ASSERT_TRUE(Eventually([&] { return cpu.Running() == 1; }));
  for (int i = 1; i < kCallers; ++i) callers.emplace_back(call, i);
  // One beside the first, on a CPU thread; the other six wait in line.
  ASSERT_TRUE(
      Eventually([&] { return cpu.Running() == 2 && cpu.Waiting() == 6 && gate.Inside() == 2; }));
  gate.Open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(gate.maxInside, 2);
  EXPECT_EQ(gate.order.size(), static_cast<std::size_t>(kCallers));
  EXPECT_EQ(runnerOf[0], callerOf[0]);
  for (int i = 1; i < kCallers; ++i) EXPECT_NE(runnerOf[i], callerOf[i]) << i;
  EXPECT_EQ(cpu.Running(), 0u);
  EXPECT_EQ(cpu.Waiting(), 0u);
}

TEST(CpuWorkTest, LightWorkRunsOnItsCallersThreadWheneverASlotIsFree) {
  CpuWork cpu(2, {});
  Gate gate;
  std::thread first([&] { cpu.Run([&] { gate.Pass(0); }); });
  ASSERT_TRUE(Eventually([&] { return cpu.Running() == 1; }));
  std::thread::id ranOn;
  cpu.Run([&] { ranOn = std::this_thread::get_id(); }, /*light=*/true);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // The same load without the light flag: one slot of two is taken, so this work leaves the
  // calling thread.
  cpu.Run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  gate.Open();
  first.join();
}

TEST(CpuWorkTest, WorkInLineRunsInTheOrderItCame) {
  CpuWork cpu(1, {});
  Gate gate;
  std::vector<std::thread> callers;
  callers.emplace_back([&] { cpu.Run([&] { gate.Pass(0); }); });
  ASSERT_TRUE(Eventually([&] { return cpu.Running() == 1; }));
  for (int i = 1; i <= 4; ++i) {
    callers.emplace_back([&, i] { cpu.Run([&, i] { gate.Pass(i); }); });
    // Each caller must be counted in line before the next one starts; otherwise the scheduler
    // would decide the order of arrival.
    ASSERT_TRUE(Eventually([&] { return cpu.Waiting() == static_cast<std::size_t>(i); }));
  }
  gate.Open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(gate.order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CpuWorkTest, WhatWorkThrowsReachesItsCallerAndTheSlotComesBack) {
  CpuWork cpu(1, {});
  EXPECT_THROW(cpu.Run([] { throw std::runtime_error("alone"); }), std::runtime_error);
  EXPECT_EQ(cpu.Running(), 0u);

  // Thrown on a CPU thread, by work that waited in line behind blocked work.
  Gate gate;
  std::thread first([&] { cpu.Run([&] { gate.Pass(0); }); });
  ASSERT_TRUE(Eventually([&] { return cpu.Running() == 1; }));
  bool thrown = false;
  std::thread second([&] {
    try {
      cpu.Run([] { throw std::runtime_error("in line"); });
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  });
  ASSERT_TRUE(Eventually([&] { return cpu.Waiting() == 1; }));
  gate.Open();
  first.join();
  second.join();
  EXPECT_TRUE(thrown);
  EXPECT_EQ(cpu.Running(), 0u);
  // There is one slot, so this work can run only if the throwing work gave its slot back.
  int ran = 0;
  cpu.Run([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace plumeter::utils
