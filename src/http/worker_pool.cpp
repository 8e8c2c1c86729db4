#include "http/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace plumeter::http {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() { Stop(); }

std::size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return LiveLocked();
}

std::size_t WorkerPool::EagerThreadsFor(unsigned cpus) {
  return std::max<std::size_t>(4, 2 * static_cast<std::size_t>(cpus));
}

void WorkerPool::ReapFinishedLocked(std::vector<std::thread>& out) {
  for (auto it : finished_) {
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  finished_.clear();
}

bool WorkerPool::StartWorkerLocked(MaybeError* err) {
  try {
    auto it = threads_.emplace(threads_.end());
    try {
      *it = std::thread([this, it] { WorkerLoop(it); });
    } catch (...) {
      threads_.erase(it);
      throw;
    }
    ++starting_;
    return true;
  } catch (const std::system_error& e) {
    if (err) *err = plumeter::Error(fmt::format("cannot start a worker thread: {}", e.what()));
    return false;
  }
}

MaybeError WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  MaybeError result;
  {
    std::unique_lock lock(mu_);
    if (stopping_) return plumeter::Error("worker pool stopped");
    ReapFinishedLocked(ended);
    tasks_.push_back({std::move(task), std::chrono::steady_clock::now()});
    const std::size_t unserved = UnservedLocked();
    const std::size_t limit = std::min(options_.eagerThreads, options_.maxThreads);
    if (unserved > 0 && LiveLocked() < limit) {
      // Out of threads: an existing thread may still take the task later; with none the
      // task could never run.
      if (!StartWorkerLocked(&result) && threads_.empty()) {
        tasks_.pop_back();
      } else {
        result.reset();
      }
    } else if (unserved > 0 && LiveLocked() < options_.maxThreads) {
      if (!overseer_.joinable()) {
        try {
          overseer_ = std::thread([this] { OverseerLoop(); });
        } catch (const std::system_error&) {
          // Without an overseer the task waits for a thread to come free, as at the ceiling.
        }
      }
      if (overseerWaitingForWork_) overseerWake_.notify_one();
    }
  }
  // After unlocking, so that the woken thread does not wait at once for the lock we hold.
  wake_.notify_one();
  for (auto& t : ended) t.join();
  return result;
}

// Gives a thread of its own to the oldest task no thread is about to take, once it has waited
// past the patience.
void WorkerPool::OverseerLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (UnservedLocked() == 0 || LiveLocked() >= options_.maxThreads) {
      overseerWaitingForWork_ = true;
      overseerWake_.wait(lock);
      overseerWaitingForWork_ = false;
      continue;
    }
    // Tasks ahead of this one go to the idle and the starting threads.
    const auto due = tasks_[idle_ + starting_].queued + options_.patience;
    if (std::chrono::steady_clock::now() < due) {
      overseerWake_.wait_until(lock, due);
      continue;
    }
    if (!StartWorkerLocked(nullptr)) {
      overseerWake_.wait_for(lock, options_.patience);  // the system is short of threads
    }
  }
}

void WorkerPool::WorkerLoop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, options_.idleTimeout, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    if (!woken) {
      if (LiveLocked() > options_.residentThreads) break;
      continue;
    }
    auto task = std::move(tasks_.front().run);
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks catch their own failures; this only keeps a stray one from ending the process.
    }
    task = nullptr;  // its captures go before the next wait
    lock.lock();
  }
  finished_.push_back(self);
}

void WorkerPool::Stop() {
  std::deque<Task> dropped;
  std::list<std::thread> threads;
  std::thread overseer;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads.swap(threads_);
    overseer.swap(overseer_);
    finished_.clear();
    wake_.notify_all();
    overseerWake_.notify_all();
  }
  dropped.clear();
  if (overseer.joinable()) overseer.join();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace plumeter::http
