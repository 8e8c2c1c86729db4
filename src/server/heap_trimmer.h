// Gives the heap's free memory back to the system once scrapes have paused.
//
// glibc trims the heap as soon as a scrape frees its buffers, and the next scrape then pays a
// page fault for every page it touches again: back-to-back 1,000-plugin scrapes took 6.2 ms of
// CPU each instead of 2.5. The daemon turns the automatic trimming off (main) and trims here
// instead, once no scrape has run for a quiet interval, so memory still returns to the system
// between Prometheus's scrapes, and bursts run on a warm heap.
//
// malloc_trim releases the free pages inside every arena but shrinks only the main arena from
// its top: the free top of a thread arena (1.4 MiB after one 1,000-plugin scrape) stayed
// resident. glibc shrinks a thread arena when a block of 64 KiB or more is freed into it while
// its top is over the trim threshold, so every thread that runs scrapes leaves such a block
// (a marker) with the trimmer, which frees the markers with the threshold lowered.
//
// Threads: Enter and Leave may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plumeter::server {

// The daemon's trim threshold (main): glibc never trims a heap on its own, the trimmer does.
inline constexpr int kTrimThresholdBytes = 256 * 1024 * 1024;

class HeapTrimmer {
 public:
  // trim is called on the trimmer's own thread; by default it empties the pools of spare sample
  // labels (prom/label_recycling.h) and compressors (prom/compressor_pool.h). Then the trimmer
  // shrinks the thread arenas (the markers) and calls malloc_trim(0).
  explicit HeapTrimmer(std::chrono::milliseconds quiet, std::function<void()> trim = {});
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  void Enter();  // a scrape begins
  void Leave();  // a scrape ends, on the thread that ran it

  // Enter now, Leave when it goes out of scope.
  class Busy {
   public:
    explicit Busy(HeapTrimmer& t) : t_(t) { t_.Enter(); }
    ~Busy() { t_.Leave(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    HeapTrimmer& t_;
  };

 private:
  void Loop();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> trim_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t active_ = 0;
  bool freedSinceTrim_ = false;
  bool stopping_ = false;
  // The trimmer waits with no deadline: only then does a Leave need to wake it. While it waits
  // for a deadline it looks at lastLeave_ again when that comes, so back-to-back scrapes cost
  // no wake-up each.
  bool waitingForWork_ = false;
  std::chrono::steady_clock::time_point lastLeave_;
  // One marker per thread that ended a scrape since the last trim (`cycle_` counts the trims).
  std::vector<void*> markers_;
  std::uint64_t cycle_ = 0;
  std::thread thread_;  // last: starts once everything above is set
};

}  // namespace plumeter::server
