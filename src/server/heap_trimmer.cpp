#include "server/heap_trimmer.h"

#include <malloc.h>

#include <cstdlib>

#include "prom/compressor_pool.h"
#include "prom/label_recycling.h"

namespace plumeter::server {
namespace {

// glibc looks at an arena's top only when a block of at least this size is freed into it.
constexpr std::size_t kMarkerBytes = 64 * 1024;
// Bounds the markers if threads come and go between trims (extra workers end when idle).
constexpr std::size_t kMaxMarkers = 64;

// Which trimmer and trim this thread last left a marker with.
struct Marked {
  const HeapTrimmer* trimmer = nullptr;
  std::uint64_t cycle = 0;
};
thread_local Marked marked;

void ShrinkArenas(std::vector<void*>& markers) {
  if (markers.empty()) return;
  mallopt(M_TRIM_THRESHOLD, 0);
  for (void* m : markers) std::free(m);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  markers.clear();
}

}  // namespace

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet),
      trim_(trim ? std::move(trim) : std::function<void()>([] {
        // Spare sample storage and compressors first, so that their pages go too.
        prom::DropSpareLabels();
        prom::Compressors().DropSpare();
      })),
      thread_([this] { Loop(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  for (void* m : markers_) std::free(m);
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
    if ((marked.trimmer != this || marked.cycle != cycle_) && markers_.size() < kMaxMarkers) {
      // From this thread's arena, where the scrape's freed memory now is.
      if (void* m = std::malloc(kMarkerBytes)) markers_.push_back(m);
      marked = {this, cycle_};
    }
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
    std::vector<void*> markers;
    markers.swap(markers_);
    ++cycle_;
    lock.unlock();
    trim_();
    ShrinkArenas(markers);
    malloc_trim(0);
    lock.lock();
  }
}

}  // namespace plumeter::server
