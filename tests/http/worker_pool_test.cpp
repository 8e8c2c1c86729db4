/*
 * Checks when WorkerPool starts, reuses and ends threads, and what Stop does with running and
 * queued tasks. Each pool gets small limits and is filled with tasks that a Blocker holds, so the
 * number running at once shows how many threads the pool granted. The tests wait for the counts
 * they expect, then open the blocker so that the tasks can finish. Where nothing should happen,
 * they sleep briefly and check again.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plumeter::http {
namespace {

using namespace std::chrono_literals;

struct Blocker {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  bool open = false;

  // The task keeps a pointer to this Blocker, which must live until the task ends. running counts
  // the tasks inside now, while finished only grows. The blocker stays open once opened, so later
  // tasks pass straight through.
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
    // The predicate runs with mu held, so callers may read running and finished in it but must not
    // lock mu again.
    return changed.wait_for(lock, 10s, done);
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
};

// Polls a condition that no task signals (threads ending on their own).
bool Eventually(const std::function<bool()>& done) {
  // Polls for about 10 seconds (1000 times 10 ms), with one last check after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(WorkerPoolTest, GrowsForConcurrentTasksReusesIdleThreadsAndLetsSurplusGo) {
  WorkerPool pool({.maxThreads = 16, .residentThreads = 1, .idleTimeout = 200ms});
  Blocker blocker;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  // All four run at once.
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 4; }));
  EXPECT_EQ(pool.ThreadCount(), 4u);
  blocker.Open();
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == 4; }));

  // An idle thread takes the next task: no fifth thread.
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.finished == 5; }));
  // At most four, not exactly four, because surplus threads may already have left after 200 ms
  // idle.
  EXPECT_LE(pool.ThreadCount(), 4u);

  EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 1; }));
}

TEST(WorkerPoolTest, CeilingQueuesTasksInsteadOfStartingThreads) {
  WorkerPool pool({.maxThreads = 2, .residentThreads = 1, .idleTimeout = 10s});
  Blocker blocker;
  // All five submissions succeed although only two tasks can run; the other three wait in the
  // queue.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));
  EXPECT_EQ(pool.ThreadCount(), 2u);
  blocker.Open();
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.finished == 5; }));
}

TEST(WorkerPoolTest, BeyondTheEagerThreadsTasksWaitForAFreeThread) {
  // A patience of 60 seconds outlasts the test, so no queued task gets a thread by waiting.
  WorkerPool pool({.maxThreads = 16, .eagerThreads = 2, .patience = 60s});
  Blocker blocker;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));
  // Gives a wrongly started third task time to show up; the check after it passes at once if the
  // count is still 2.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; })) << "a third task ran";
  // Two threads run tasks and one waits for the patience of the next; no thread per task.
  EXPECT_EQ(pool.ThreadCount(), 3u);
  blocker.Open();
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.finished == 4; }));
  EXPECT_EQ(pool.ThreadCount(), 3u);
}

TEST(WorkerPoolTest, ATaskThatWaitedPastThePatienceGetsAThreadOfItsOwn) {
  // Tasks that hang (a Fluentd that never answers) must not hold the next ones back.
  WorkerPool pool({.maxThreads = 16, .eagerThreads = 1, .patience = 50ms});
  Blocker blocker;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  // Only one task starts eagerly and the blocker is shut, so reaching three depends on the other
  // two outwaiting their 50 ms.
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.running == 3; }));
  EXPECT_EQ(pool.ThreadCount(), 3u);
  blocker.Open();
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.finished == 3; }));
}

TEST(WorkerPoolTest, EveryWaitingTaskGetsItsPatienceAlsoWithIdleThreadsAround) {
  WorkerPool pool({.maxThreads = 16, .eagerThreads = 1, .patience = 50ms});
  Blocker first;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(first.Task()));
  ASSERT_TRUE(first.WaitFor([&] { return first.running == 3; }));
  first.Open();
  ASSERT_TRUE(first.WaitFor([&] { return first.finished == 3; }));

  // Three threads idle now; one task takes the eager slot and two queue behind it. Neither may
  // wait for the first to end.
  Blocker second;
  // These tasks need a new Blocker, since first is open and would let them finish without
  // overlapping.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(second.Task()));
  EXPECT_TRUE(second.WaitFor([&] { return second.running == 3; }));
  second.Open();
  EXPECT_TRUE(second.WaitFor([&] { return second.finished == 3; }));
}

TEST(WorkerPoolTest, PatienceStopsAtTheCeiling) {
  WorkerPool pool({.maxThreads = 2, .eagerThreads = 1, .patience = 10ms});
  Blocker blocker;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit(blocker.Task()));
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 2; }));
  // Ten times the patience, so the queued tasks have had ample time to ask for a thread beyond the
  // limit of two.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.ThreadCount(), 2u);
  blocker.Open();
  EXPECT_TRUE(blocker.WaitFor([&] { return blocker.finished == 4; }));
}

TEST(WorkerPoolTest, EagerThreadsFollowTheCpus) {
  // The values fit twice the CPU count with a minimum of four: 2 gives 4 and 8 gives 16. A count
  // of 0 is what the standard library reports when it cannot tell.
  EXPECT_EQ(WorkerPool::EagerThreadsFor(0), 4u);
  EXPECT_EQ(WorkerPool::EagerThreadsFor(2), 4u);
  EXPECT_EQ(WorkerPool::EagerThreadsFor(8), 16u);
}

TEST(WorkerPoolTest, StopWaitsForRunningTasksDropsQueuedOnesAndRefusesNewOnes) {
  WorkerPool pool({.maxThreads = 1, .residentThreads = 1, .idleTimeout = 10s});
  Blocker blocker;
  ASSERT_TRUE(pool.Submit(blocker.Task()));
  // The first task must be running before Stop, or it could be dropped as a queued one.
  ASSERT_TRUE(blocker.WaitFor([&] { return blocker.running == 1; }));
  ASSERT_TRUE(pool.Submit(blocker.Task()));  // queued behind the first

  // Stop blocks this thread until the running task ends, so another thread has to open the
  // blocker.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    blocker.Open();
  });
  pool.Stop();
  opener.join();
  // The queued task would have made this 2. No lock is needed, as Stop has already waited for the
  // running task.
  EXPECT_EQ(blocker.finished, 1);
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace plumeter::http
