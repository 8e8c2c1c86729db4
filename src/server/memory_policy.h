// The daemon's one memory policy, on glibc's documented malloc interface (mallopt, malloc_trim):
// freed memory stays in the heap while scrapes run, and goes back to the system once they pause.
//
// Threads: Enter and Leave may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace plumeter::server {

// Sets glibc's allocator up for the daemon with this many arenas; called first thing in main,
// before any thread.
void SetUpMemoryPolicy(unsigned arenas);

// Gives the heap's free memory back once no scrape has run for a quiet interval.
class IdleTrim {
 public:
  // trim runs on the trimmer's own thread; by default malloc_trim(0).
  explicit IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim = {});
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  void Enter();  // a scrape begins
  void Leave();  // a scrape ends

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
