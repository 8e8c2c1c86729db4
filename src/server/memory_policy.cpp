#include "server/memory_policy.h"

#include <malloc.h>

namespace plumeter::server {

// glibc's allocator with these settings, chosen by measurement (bench/README.md): preloading
// jemalloc (background thread, 1 s decay) or mimalloc made a 1,000-plugin gzip scrape about a
// third cheaper, but left 19.6 and 35.6 MiB resident 5 s after a burst against glibc's 17.0.
void SetUpMemoryPolicy(unsigned arenas) {
  // An arena per CPU: glibc's default of eight per CPU would keep every worker thread's freed
  // scrape buffers resident, and fewer arenas than CPUs serialise concurrent scrapes on their
  // locks (two arenas on 15 CPUs: 7.1 ms instead of 4.0 ms CPU per scrape at 4 concurrent
  // 1,000-plugin scrapes, 22 ms instead of 6 at 32).
  mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  // Bodies of several MiB get mappings of their own, returned to the system when freed; a
  // scrape's everyday buffers stay in the heap.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  // No trimming on every free: back-to-back scrapes would fault the same pages in again and
  // again. IdleTrim gives the memory back when scrapes pause.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

IdleTrim::IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet),
      trim_(trim ? std::move(trim) : std::function<void()>([] { malloc_trim(0); })),
      thread_([this] { Loop(); }) {}

IdleTrim::~IdleTrim() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void IdleTrim::Enter() {
  std::lock_guard lock(mu_);
  ++active_;
}

void IdleTrim::Leave() {
  {
    std::lock_guard lock(mu_);
    if (active_ > 0) --active_;
    pending_ = true;
    lastLeave_ = std::chrono::steady_clock::now();
    if (active_ > 0) return;
  }
  changed_.notify_one();
}

void IdleTrim::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!pending_ || active_ > 0) {
      changed_.wait(lock);
      continue;
    }
    const auto due = lastLeave_ + quiet_;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    pending_ = false;
    lock.unlock();
    trim_();
    lock.lock();
  }
}

}  // namespace plumeter::server
