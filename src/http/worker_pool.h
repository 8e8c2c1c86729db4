// Threads for handlers that block (a scrape waits seconds on Fluentd). The pool grows as
// tasks arrive so that concurrent scrapes run concurrently, reuses idle threads, and lets
// surplus idle threads end after a while.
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
#include <vector>

#include "utils/error.h"

namespace plumeter::http {

class WorkerPool {
 public:
  struct Options {
    // A ceiling against a flood of slow requests; tasks beyond it wait in line.
    std::size_t maxThreads = 256;
    // Threads kept when idle; the others end after idleTimeout without work.
    std::size_t residentThreads = 1;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  };

  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on a pool thread. Fails after Stop, or when no thread can run it.
  // The task must not throw.
  MaybeError Submit(std::function<void()> task);

  // Refuses new tasks, drops those not yet started, waits for running ones, joins threads.
  void Stop();

  // Live threads, for tests and diagnostics.
  std::size_t ThreadCount() const;

 private:
  void WorkerLoop(std::list<std::thread>::iterator self);
  void ReapFinishedLocked(std::vector<std::thread>& out);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;  // ended, not yet joined
  std::size_t idle_ = 0;                                    // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace plumeter::http
