// CPU work bounded by the CPUs: at most `slots` pieces of work run at once, the rest wait in line,
// first come first served. Work that finds no other work running runs at once on the caller's
// thread, and so does light work that finds a slot free; otherwise it runs on one of the CPU
// threads, which take work from the line as slots come free. So a scrape at a time costs no
// hand-off between threads, and under load only the CPU threads build large scrapes' samples
// and keep a full allocator cache.
//
// Threads: Run may be called from any number of threads at once, not from within work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "utils/worker_pool.h"

namespace plumeter::utils {

class CpuWork {
 public:
  // slots: work at once, at least 1. threads: the CPU threads' pool (its ceiling is set to
  // slots; tasks there wait in line for a thread rather than being refused).
  CpuWork(std::size_t slots, WorkerPool::Options threads);
  CpuWork(const CpuWork&) = delete;
  CpuWork& operator=(const CpuWork&) = delete;

  // Runs work and returns once it has run; what work throws is thrown here. Light work leaves
  // little in the allocator's cache of the thread that runs it.
  void Run(const std::function<void()>& work, bool light = false);

  // Work running now and work in line, for tests and diagnostics.
  std::size_t Running() const;
  std::size_t Waiting() const;

 private:
  struct Job {
    const std::function<void()>* work;
    std::condition_variable ran;
    bool done = false;
    std::exception_ptr failed;
  };
  void Done();        // a slot is free: it goes to the line, if anyone is in it
  void StartDrain();  // a taken slot drains the line on a CPU thread
  void Drain();       // runs the line's work while there is some; holds one slot

  const std::size_t slots_;
  mutable std::mutex mu_;
  std::size_t running_ = 0;  // slots taken
  std::deque<Job*> line_;    // each with a drain on its way while a slot is free
  WorkerPool threads_;       // last: its Stop lets a drain in progress finish
};

}  // namespace plumeter::utils
