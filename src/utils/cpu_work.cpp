/*
 * Runs work on the caller's thread or queues it for a CPU thread, with running_ counting the slots
 * taken. A finishing caller passes its slot to the line if there is one, and a drain keeps its
 * slot until the line is empty. Jobs live on the stacks of the callers blocked in Run, so the line
 * holds plain pointers.
 */
#include "utils/cpu_work.h"

#include <algorithm>

namespace plumeter::utils {
namespace {

WorkerPool::Options CpuThreads(std::size_t slots, WorkerPool::Options threads) {
  threads.maxThreads = slots;
  threads.queueAtCeiling = true;
  return threads;
}

}  // namespace

CpuWork::CpuWork(std::size_t slots, WorkerPool::Options threads)
    : slots_(std::max<std::size_t>(1, slots)), threads_(CpuThreads(slots_, std::move(threads))) {}

std::size_t CpuWork::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::size_t CpuWork::Waiting() const {
  std::lock_guard lock(mu_);
  return line_.size();
}

void CpuWork::Run(const std::function<void()>& work, bool light) {
  std::unique_lock lock(mu_);
  // With 4 slots and 1 running, light work runs here if nobody is in line, while other work goes
  // to a CPU thread.
  if (running_ == 0 || (light && running_ < slots_ && line_.empty())) {
    ++running_;
    lock.unlock();
    try {
      work();
    } catch (...) {
      Done();
      throw;
    }
    Done();
    return;
  }
  Job job{&work};
  line_.push_back(&job);
  // The slot is taken under the lock, so concurrent callers cannot exceed slots_. The lock is
  // dropped for StartDrain, which may run Drain on this thread, and Drain locks mu_ itself.
  if (running_ < slots_) {
    ++running_;
    lock.unlock();
    StartDrain();
    lock.lock();
  }
  // The job may already have run before the lock was retaken; done then ends the wait at once.
  job.ran.wait(lock, [&] { return job.done; });
  if (job.failed) std::rethrow_exception(job.failed);
}

void CpuWork::Done() {
  {
    std::lock_guard lock(mu_);
    if (line_.empty()) {
      --running_;
      return;
    }
  }
  StartDrain();  // the slot stays taken and goes to the line
}

void CpuWork::StartDrain() {
  // On this thread only once the CPU threads have stopped: the process is ending.
  if (!threads_.Submit([this] { Drain(); })) Drain();
}

void CpuWork::Drain() {
  std::unique_lock lock(mu_);
  while (!line_.empty()) {
    Job* job = line_.front();
    line_.pop_front();
    lock.unlock();
    try {
      (*job->work)();
    } catch (...) {
      job->failed = std::current_exception();
    }
    lock.lock();
    // Set and notified under the lock, because Run may return and destroy the job as soon as it
    // sees done.
    job->done = true;
    job->ran.notify_one();
  }
  // The lock is held from the last look at the line to here, so a new job either is found by this
  // drain or sees the free slot and starts its own.
  --running_;
}

}  // namespace plumeter::utils
