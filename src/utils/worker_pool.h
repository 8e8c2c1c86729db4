// Threads that run tasks: on an idle thread or a new one up to a ceiling. For work that blocks
// (a scrape waits on Fluentd) every task starts at once and none waits for another; for CPU work
// the ceiling is the CPUs and tasks past it wait in line. Idle threads beyond the resident ones
// end after a while without work, and a thread that ends gives back what it held.
//
// Threads: Submit may be called from any number of threads at once, also from a task. Stop (also
// run by the destructor) must not be called from a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace plumeter::utils {

class WorkerPool {
 public:
  struct Options {
    // Threads at most: past it Submit refuses rather than letting a flood of requests start
    // threads until the system refuses them.
    std::size_t maxThreads = 1024;
    // At the ceiling a task waits in line, first come first served, for the next thread that
    // finishes one, instead of being refused.
    bool queueAtCeiling = false;
    // Threads kept when idle; the others end after idleTimeout without work.
    std::size_t residentThreads = 1;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    // Run on a thread once it has had no work for whenIdleAfter (shorter than idleTimeout),
    // then not again until it has run a task: what a thread keeps for its next task (an
    // allocator's cache) goes once tasks pause, not after every one. Must not throw.
    std::function<void()> whenIdle;
    std::chrono::milliseconds whenIdleAfter{100};
  };

  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the task now on a pool thread and returns true; false after Stop, at the ceiling, or
  // when the system refuses a thread. Never throws; the task must not throw.
  bool Submit(std::function<void()> task);

  // Refuses new tasks, waits for running ones, joins every thread.
  void Stop();

  // Live threads, for tests and diagnostics.
  std::size_t ThreadCount() const;

 private:
  void Work(std::list<std::thread>::iterator self, std::function<void()> first);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  // Handed to idle threads; more tasks than idle threads only when they wait in line.
  std::deque<std::function<void()>> handoff_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;  // returned from Work, joined by the next Submit or Stop
  std::size_t idle_ = 0;          // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace plumeter::utils
