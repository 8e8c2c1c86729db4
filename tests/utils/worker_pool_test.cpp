#include "utils/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

namespace plumeter::utils {
namespace {

using namespace std::chrono_literals;

struct Blocker {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  bool open = false;

  std::function<void()> Task() {
    return [this] {
      std::unique_lock lock(mu);
      ++running;
      changed.notify_all();
      changed.wait_for(lock, 10s, [this] { return open; });
      --running;
      ++finished;
      changed.notify_all();
    };
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, done);
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
};

TEST(WorkerPoolTest, EveryTaskRunsAtOnceIdleThreadsAreReusedAndSurplusOnesEnd) {
  WorkerPool pool({.maxThreads = 64, .residentThreads = 1, .idleTimeout = 200ms});
  Blocker blocker;
  // Blocked tasks never hold a later one back: 16 at once, each on its own thread.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 16; }));
  EXPECT_EQ(pool.ThreadCount(), 16u);
  blocker.Open();
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == 16; }));

  // An idle thread takes the next task: no seventeenth thread.
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == 17; }));
  EXPECT_LE(pool.ThreadCount(), 16u);

  EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 1; }));
}

TEST(WorkerPoolTest, AtTheCeilingSubmitRefusesAndATaskMaySubmitAnother) {
  WorkerPool pool({.maxThreads = 2, .residentThreads = 1, .idleTimeout = 10s});
  Blocker blocker;
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  bool nested = false;
  ASSERT_TRUE(pool.Submit([&] {
    // From a task, at the ceiling: refused at once, never waiting for a thread of its own pool.
    nested = pool.Submit([] {});
    blocker.Task()();
  }));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));
  EXPECT_FALSE(nested);
  EXPECT_FALSE(pool.Submit([] {}));
  EXPECT_EQ(pool.ThreadCount(), 2u);
  blocker.Open();
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == 2; }));
  // Threads free again take new tasks.
  EXPECT_TRUE(Eventually([&] { return pool.Submit([] {}); }));
}

TEST(WorkerPoolTest, AQueuingPoolRunsAtMostItsCeilingAtOnceAndLetsTheRestWaitInLine) {
  WorkerPool pool({.maxThreads = 2, .queueAtCeiling = true, .idleTimeout = 10s});
  Blocker blocker;
  int maxRunning = 0;
  int queuedRan = 0;
  // Two tasks block; the ones after them wait in line rather than being refused.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      std::lock_guard lock(blocker.mu);
      // The blocked tasks still running, and this one.
      maxRunning = std::max(maxRunning, blocker.running + 1);
      ++queuedRan;
      blocker.changed.notify_all();
    }));
  }
  EXPECT_EQ(pool.ThreadCount(), 2u);
  blocker.Open();
  ASSERT_TRUE(blocker.WaitFor([&] { return queuedRan == 6 && blocker.finished == 2; }));
  EXPECT_LE(maxRunning, 2);
  EXPECT_EQ(pool.ThreadCount(), 2u);
}

TEST(WorkerPoolTest, TasksInLineStartInTheOrderTheyCame) {
  WorkerPool pool({.maxThreads = 1, .queueAtCeiling = true, .idleTimeout = 10s});
  Blocker blocker;
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 1; }));
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Submit([&, i] {
      std::lock_guard lock(blocker.mu);
      order.push_back(i);
      blocker.changed.notify_all();
    }));
  }
  blocker.Open();
  ASSERT_TRUE(blocker.WaitFor([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerPoolTest, StopWaitsForRunningTasksAndRefusesNewOnes) {
  WorkerPool pool({.maxThreads = 4, .residentThreads = 1, .idleTimeout = 10s});
  Blocker blocker;
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));

  std::thread opener([&] {
    // Stop has begun or is about to: either way it must wait for both tasks.
    blocker.Open();
  });
  pool.Stop();
  opener.join();
  EXPECT_EQ(blocker.finished, 2);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(WorkerPoolTest, AThreadThatEndsRunsItsThreadLocalDestructors) {
  // What a thread keeps for itself (buffers cached per thread) goes with the thread.
  static std::atomic<int> released{0};
  struct PerThread {
    ~PerThread() { ++released; }
  };
  const int before = released.load();
  WorkerPool pool({.maxThreads = 4, .residentThreads = 0, .idleTimeout = 20ms});
  ASSERT_TRUE(pool.Submit([] {
    thread_local PerThread kept;
    (void)kept;
  }));
  EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 0 && released.load() == before + 1; }));
}

TEST(WorkerPoolTest, TheIdleHookRunsOnTheThreadOncePerPauseNotBetweenBackToBackTasks) {
  std::mutex mu;
  std::vector<std::thread::id> hooked;
  std::thread::id worker;
  WorkerPool pool({.maxThreads = 4,
                   .residentThreads = 1,
                   .idleTimeout = 1s,
                   .whenIdle =
                       [&] {
                         std::lock_guard lock(mu);
                         hooked.push_back(std::this_thread::get_id());
                       },
                   .whenIdleAfter = 500ms});
  const auto hooks = [&] {
    std::lock_guard lock(mu);
    return hooked.size();
  };
  Blocker blocker;
  blocker.Open();
  // Tasks 20 ms apart, each handed to the one thread, idle again by then: pauses shorter than
  // whenIdleAfter.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(pool.Submit([&, task = blocker.Task()] {
      worker = std::this_thread::get_id();
      task();
    }));
    ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == i; }));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(hooks(), 0u);
  EXPECT_EQ(pool.ThreadCount(), 1u);

  ASSERT_TRUE(Eventually([&] { return hooks() == 1; }));
  // Past the resident thread's idle timeout and another whenIdleAfter: a pause runs it once.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(hooks(), 1u);
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  EXPECT_TRUE(Eventually([&] { return hooks() == 2; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(hooked[0], worker);
  EXPECT_EQ(hooked[1], worker);
}

}  // namespace
}  // namespace plumeter::utils
