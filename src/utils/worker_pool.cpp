#include "utils/worker_pool.h"

#include <exception>

namespace plumeter::utils {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() { Stop(); }

std::size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::list<std::thread> ended;
  bool started = false;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
    if (!stopping_) {
      try {
        if (idle_ > handoff_.size()) {
          handoff_.push_back(std::move(task));
          wake = started = true;
        } else if (threads_.size() < options_.maxThreads) {
          auto it = threads_.emplace(threads_.end());
          try {
            *it =
                std::thread([this, it, t = std::move(task)]() mutable { Work(it, std::move(t)); });
            started = true;
          } catch (const std::exception&) {
            // The task went with the thread that did not start: refused, so that the caller
            // runs it or gives up, rather than queued empty.
            threads_.erase(it);
          }
        } else if (options_.queueAtCeiling && !threads_.empty()) {
          // At the ceiling: a running thread takes it once its task is done.
          handoff_.push_back(std::move(task));
          started = true;
        }
      } catch (const std::exception&) {
        // No memory for the task: refused like a thread the system refuses.
      }
    }
  }
  // After unlocking, so that the woken thread does not wait at once for the lock we hold.
  if (wake) wake_.notify_one();
  for (auto& t : ended) t.join();
  return started;
}

void WorkerPool::Work(std::list<std::thread>::iterator self, std::function<void()> first) {
  std::function<void()> task = std::move(first);
  std::unique_lock lock(mu_);
  bool hookDue = false;  // a task has run since whenIdle last did
  for (;;) {
    if (task) {
      hookDue = static_cast<bool>(options_.whenIdle);
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks catch their own failures; this only keeps a stray one from ending the process.
      }
      task = nullptr;  // its captures go before the next wait
      lock.lock();
    }
    ++idle_;
    const auto hasWork = [this] { return stopping_ || !handoff_.empty(); };
    const bool hook = hookDue && options_.whenIdleAfter < options_.idleTimeout;
    bool woken =
        wake_.wait_for(lock, hook ? options_.whenIdleAfter : options_.idleTimeout, hasWork);
    if (hook && !woken) {
      hookDue = false;
      lock.unlock();
      options_.whenIdle();
      lock.lock();
      woken = wake_.wait_for(lock, options_.idleTimeout - options_.whenIdleAfter, hasWork);
    }
    --idle_;
    if (!handoff_.empty()) {
      task = std::move(handoff_.front());
      handoff_.pop_front();
      continue;
    }
    if (stopping_) break;
    if (!woken && threads_.size() > options_.residentThreads) break;
  }
  // After Stop the handle belongs to Stop, which joins it.
  if (!stopping_) ended_.splice(ended_.end(), threads_, self);
}

void WorkerPool::Stop() {
  std::list<std::thread> threads;
  std::list<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    ended.swap(ended_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  for (auto& t : ended) t.join();
}

}  // namespace plumeter::utils
