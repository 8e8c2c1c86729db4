#include "http/worker_pool.h"

#include <system_error>

namespace plumeter::http {

WorkerPool::WorkerPool(Options options) : options_(options) {}

WorkerPool::~WorkerPool() { Stop(); }

std::size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size() - finished_.size();
}

void WorkerPool::ReapFinishedLocked(std::vector<std::thread>& out) {
  for (auto it : finished_) {
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  finished_.clear();
}

MaybeError WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  MaybeError result;
  {
    std::unique_lock lock(mu_);
    if (stopping_) return plumeter::Error("worker pool stopped");
    ReapFinishedLocked(ended);
    tasks_.push_back(std::move(task));
    const std::size_t unserved = tasks_.size() > idle_ ? tasks_.size() - idle_ : 0;
    if (unserved > 0 && threads_.size() < options_.maxThreads) {
      try {
        auto it = threads_.emplace(threads_.end());
        try {
          *it = std::thread([this, it] { WorkerLoop(it); });
        } catch (...) {
          threads_.erase(it);
          throw;
        }
      } catch (const std::system_error& e) {
        // Out of threads: an existing thread may still take the task later; with none the
        // task could never run.
        if (threads_.empty()) {
          tasks_.pop_back();
          result = plumeter::Error(fmt::format("cannot start a worker thread: {}", e.what()));
        }
      }
    }
    wake_.notify_one();
  }
  for (auto& t : ended) t.join();
  return result;
}

void WorkerPool::WorkerLoop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, options_.idleTimeout, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    if (!woken) {
      if (threads_.size() - finished_.size() > options_.residentThreads) break;
      continue;
    }
    auto task = std::move(tasks_.front());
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
  std::deque<std::function<void()>> dropped;
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads.swap(threads_);
    finished_.clear();
    wake_.notify_all();
  }
  dropped.clear();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace plumeter::http
