#include "server/heap_trimmer.h"

#include <malloc.h>

#include "prom/compressor_pool.h"
#include "prom/label_recycling.h"

namespace plumeter::server {

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet),
      trim_(trim ? std::move(trim) : std::function<void()>([] {
        // Spare sample storage and compressors first, so that their pages go too.
        prom::DropSpareLabels();
        prom::Compressors().DropSpare();
        malloc_trim(0);
      })),
      thread_([this] { Loop(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HeapTrimmer::Enter() {
  std::lock_guard lock(mu_);
  ++active_;
}

void HeapTrimmer::Leave() {
  {
    std::lock_guard lock(mu_);
    if (active_ > 0) --active_;
    freedSinceTrim_ = true;
    lastLeave_ = std::chrono::steady_clock::now();
    if (active_ > 0 || !waitingForWork_) return;
  }
  changed_.notify_one();
}

void HeapTrimmer::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!freedSinceTrim_ || active_ > 0) {
      waitingForWork_ = true;
      changed_.wait(lock);
      waitingForWork_ = false;
      continue;
    }
    const auto due = lastLeave_ + quiet_;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    freedSinceTrim_ = false;
    lock.unlock();
    trim_();
    lock.lock();
  }
}

}  // namespace plumeter::server
