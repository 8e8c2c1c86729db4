// The daemon's one memory policy, on jemalloc's documented interface (mallctl): freed pages go
// back to the system about a second after they are freed while scrapes run, and at once when
// scrapes pause; a scrape's thread keeps no cache of its memory once scrapes pause on it. In builds
// without jemalloc (the sanitizers' and the fuzzers') the allocator is left as it is.
//
// Threads: Enter and Leave may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "prom/collectors.h"

namespace plumeter::server {

// The allocator's bytes in use and resident but free, for the runtime families.
std::optional<prom::HeapFigures> ReadAllocatorHeap();
// Gives what the calling thread's allocator cache holds back to the shared heap: for a thread
// that may next run minutes later, or end. Run by the worker threads once they idle, well
// before IdleTrim's quiet interval, so that the trim finds those pages free; not after every
// scrape, which cost a tenth of a 10-plugin scrape's CPU (the next scrape refilled the cache).
void ReleaseThreadCache();

// The scrapes' CPU threads allocate from a number of arenas of their own, each thread from one, in
// turn; with none, from the automatic arena. Each arena keeps the pages of its own busiest moment,
// so a burst's peak grows with the arenas, and threads that share an arena wait on each other.
// Without jemalloc, does nothing. Threads: Enter may be called from any number of threads at once.
class ArenaGroups {
 public:
  explicit ArenaGroups(unsigned arenas);

  // Places the calling thread in its arena, the first time it is called on that thread (a
  // thread is placed once, whichever ArenaGroups places it: the daemon builds one).
  void Enter() const;

 private:
  std::vector<unsigned> arenas_;
  mutable std::atomic<unsigned> next_{0};
};

// The arena the calling thread allocates from; nullopt without jemalloc.
std::optional<unsigned> ThreadArena();

// Gives the free memory back once no scrape has run for a quiet interval.
class IdleTrim {
 public:
  // trim runs on the trimmer's own thread; by default it gives every arena's free pages back.
  explicit IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim = {});
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  void Enter();  // a scrape begins
  void Leave();  // a scrape ends, on the thread that ran it

  // Enter now, Leave when it goes out of scope.
  class Busy {
   public:
    explicit Busy(IdleTrim& t) : t_(t) { t_.Enter(); }
    ~Busy() { t_.Leave(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    IdleTrim& t_;
  };

 private:
  void Loop();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> trim_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t active_ = 0;
  bool pending_ = false;  // a scrape ended since the last trim
  bool stopping_ = false;
  std::chrono::steady_clock::time_point lastLeave_;
  std::thread thread_;  // last: starts once everything above is set
};

}  // namespace plumeter::server
