// Threads for handlers that block (a scrape waits up to seconds on Fluentd). Threads start as
// tasks arrive, idle ones are reused, and surplus ones end after a while without work.
//
// At most eagerThreads tasks run at once: a scrape is mostly CPU work with a few MiB of
// buffers, so running more of them than the CPUs can serve only multiplies memory (32
// concurrent 1,000-plugin scrapes on 2 CPUs peaked at 71.6 MiB unbounded, 25.8 MiB bounded).
// A task that has waited for its turn longer than the patience runs anyway, on a thread of its
// own up to the ceiling, so tasks hanging on a slow Fluentd hold the others back by no more
// than that.
//
// Threads: Submit may be called from any number of threads at once. Stop (also run by the
// destructor) must not be called from a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "utils/error.h"

namespace plumeter::http {

class WorkerPool {
 public:
  struct Options {
    // A ceiling against a flood of slow requests; tasks beyond it wait in line.
    std::size_t maxThreads = 256;
    // Tasks that run at once without waiting; beyond them a task waits up to patience.
    std::size_t eagerThreads = 256;
    std::chrono::milliseconds patience{250};
    // Threads kept when idle; the others end after idleTimeout without work.
    std::size_t residentThreads = 1;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  };

  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on a pool thread. Fails after Stop, or when no thread can run it; never
  // throws. The task must not throw.
  Status Submit(std::function<void()> task);

  // Refuses new tasks, drops those not yet started, waits for running ones, joins threads.
  void Stop();

  // Live threads, for tests and diagnostics.
  std::size_t ThreadCount() const;

  // Tasks at once for a machine with this many CPUs: two per CPU, so that a scrape waiting on
  // the network leaves its CPU to another, and never fewer than four.
  static std::size_t EagerThreadsFor(unsigned cpus);

 private:
  using Clock = std::chrono::steady_clock;
  struct Task {
    std::function<void()> run;
    Clock::time_point due;  // runs from then on even when eagerThreads tasks are running
  };

  void Work(std::list<std::thread>::iterator self);
  // Starts a thread; false (and the error in err) when the system refuses.
  bool StartThreadLocked(std::optional<plumeter::Error>* err);
  // Whether a thread must look at the line: a waiting task may run now, or the first in line
  // has no idle thread waiting for its patience.
  bool LineNeedsALookLocked() const;

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;  // returned from Work, joined by the next Submit or Stop
  std::size_t idle_ = 0;          // threads not running a task, those starting included
  std::size_t running_ = 0;       // tasks running
  bool watching_ = false;         // an idle thread waits for the patience of the first in line
  bool stopping_ = false;
};

}  // namespace plumeter::http
