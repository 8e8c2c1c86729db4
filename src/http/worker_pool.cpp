#include "http/worker_pool.h"

#include <algorithm>
#include <exception>

namespace plumeter::http {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() { Stop(); }

std::size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::size_t WorkerPool::EagerThreadsFor(unsigned cpus) {
  return std::max<std::size_t>(4, 2 * static_cast<std::size_t>(cpus));
}

bool WorkerPool::StartThreadLocked(std::optional<plumeter::Error>* err) {
  auto it = threads_.end();
  try {
    it = threads_.emplace(threads_.end());
    *it = std::thread([this, it] { Work(it); });
  } catch (const std::exception& e) {
    if (it != threads_.end()) threads_.erase(it);
    if (err) *err = plumeter::Error(fmt::format("cannot start a worker thread: {}", e.what()));
    return false;
  }
  ++idle_;
  return true;
}

bool WorkerPool::LineNeedsALookLocked() const {
  return !tasks_.empty() && (running_ < options_.eagerThreads || !watching_);
}

Status WorkerPool::Submit(std::function<void()> task) {
  std::list<std::thread> ended;
  std::optional<plumeter::Error> failure;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Fail("worker pool stopped");
    try {
      tasks_.push_back({std::move(task), Clock::now() + options_.patience});
    } catch (const std::exception& e) {
      return Fail(fmt::format("cannot queue a task: {}", e.what()));
    }
    if (LineNeedsALookLocked()) {
      if (idle_ > 0) {
        wake = true;
      } else if (threads_.size() < options_.maxThreads) {
        // Without any thread the task could never run; otherwise a running one takes it later.
        if (!StartThreadLocked(&failure) && threads_.empty()) {
          tasks_.pop_back();
        } else {
          failure.reset();
        }
      }
    }
    ended.swap(ended_);
  }
  // After unlocking, so that the woken thread does not wait at once for the lock we hold.
  if (wake) wake_.notify_one();
  for (auto& t : ended) t.join();
  if (failure) return Fail(std::move(*failure));
  return {};
}

void WorkerPool::Work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!tasks_.empty() &&
        (running_ < options_.eagerThreads || Clock::now() >= tasks_.front().due)) {
      auto task = std::move(tasks_.front().run);
      tasks_.pop_front();
      --idle_;
      ++running_;
      bool wake = false;
      if (LineNeedsALookLocked()) {
        if (idle_ > 0) {
          wake = true;
        } else if (threads_.size() < options_.maxThreads) {
          StartThreadLocked(nullptr);
        }
      }
      lock.unlock();
      if (wake) wake_.notify_one();
      try {
        task();
      } catch (...) {
        // Tasks catch their own failures; this only keeps a stray one from ending the process.
      }
      task = nullptr;  // its captures go before the next wait
      lock.lock();
      --running_;
      ++idle_;
    } else if (!tasks_.empty() && !watching_) {
      // The first task in line waits for a running one to end or for its patience.
      const auto due = tasks_.front().due;
      watching_ = true;
      wake_.wait_until(lock, due);
      watching_ = false;
    } else if (wake_.wait_for(lock, options_.idleTimeout) == std::cv_status::timeout &&
               tasks_.empty() && threads_.size() > options_.residentThreads) {
      break;
    }
  }
  --idle_;
  // After Stop the handle belongs to Stop, which joins it.
  if (!stopping_) ended_.splice(ended_.end(), threads_, self);
}

void WorkerPool::Stop() {
  std::deque<Task> dropped;
  std::list<std::thread> threads;
  std::list<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads.swap(threads_);
    ended.swap(ended_);
  }
  wake_.notify_all();
  dropped.clear();
  for (auto& t : threads) t.join();
  for (auto& t : ended) t.join();
}

}  // namespace plumeter::http
