// Threads for handlers that block (a scrape waits seconds on Fluentd). The pool starts threads
// for arriving tasks up to a few per CPU and reuses idle ones. Beyond that a task waits for a
// thread to come free, but never longer than the patience: then it gets a thread of its own
// (up to the ceiling), so tasks hanging on a slow Fluentd cannot hold the others back by more
// than that. A scrape is mostly CPU work with a few MiB of buffers; running more of them at
// once than there are CPUs to run them only multiplies the memory and the thread switching.
// Surplus idle threads end after a while.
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
    // Threads started for tasks without waiting; beyond them a task waits up to patience.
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

  // Runs the task on a pool thread. Fails after Stop, or when no thread can run it.
  // The task must not throw.
  MaybeError Submit(std::function<void()> task);

  // Refuses new tasks, drops those not yet started, waits for running ones, joins threads.
  void Stop();

  // Live threads, for tests and diagnostics.
  std::size_t ThreadCount() const;

  // Threads for a machine with this many CPUs: two per CPU, so that a scrape waiting on the
  // network leaves its CPU to another, and never fewer than four.
  static std::size_t EagerThreadsFor(unsigned cpus);

 private:
  struct Task {
    std::function<void()> run;
    std::chrono::steady_clock::time_point queued;
  };

  void WorkerLoop(std::list<std::thread>::iterator self);
  void OverseerLoop();
  void ReapFinishedLocked(std::vector<std::thread>& out);
  // Starts a worker; false (and the error in err) when the system refuses.
  bool StartWorkerLocked(MaybeError* err);
  std::size_t LiveLocked() const { return threads_.size() - finished_.size(); }
  // Queued tasks that no idle or starting thread is about to take.
  std::size_t UnservedLocked() const {
    const std::size_t ready = idle_ + starting_;
    return tasks_.size() > ready ? tasks_.size() - ready : 0;
  }

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable overseerWake_;
  std::deque<Task> tasks_;
  std::thread overseer_;  // started when a task first has to wait
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;  // ended, not yet joined
  std::size_t idle_ = 0;                                    // threads waiting for a task
  std::size_t starting_ = 0;  // threads started that have not yet looked for a task
  bool stopping_ = false;
  // The overseer waits with no deadline (nothing unserved): only then must a new task wake it.
  // While it waits for the oldest task's patience to run out, later tasks are due later still.
  bool overseerWaitingForWork_ = false;
};

}  // namespace plumeter::http
