#include "server/memory_policy.h"

#ifdef PLUMETER_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include <string>
#include <sys/types.h>

#ifdef PLUMETER_JEMALLOC
// Read by jemalloc when it starts, before main: an arena per CPU, each used by the threads
// running on that CPU, so that the arenas follow the CPUs the process may run on and a freed
// scrape's memory is reused by the next scrape on the same CPU (jemalloc's default of four
// arenas per CPU kept 150 KiB of metadata per arena that a thread had used).
const char* malloc_conf = "percpu_arena:percpu";
#endif

namespace plumeter::server {

// jemalloc, chosen by measurement on 15 CPUs and on 2 against glibc with an arena per CPU
// (bench/README.md): 30 s after a burst of 32 scrapes, +X MiB instead of +44 on 15 CPUs.
void SetUpMemoryPolicy() {
#ifdef PLUMETER_JEMALLOC
  // Dirty pages are purged a second after they are freed, straight back to the system (no
  // lazy MADV_FREE stage, whose pages stay resident until the kernel wants them). The default
  // applies to the arenas created from now on, the second line to the main thread's.
  const ssize_t dirtyMs = 1000;
  const ssize_t muzzyMs = 0;
  for (const char* name : {"arenas.dirty_decay_ms", "arena.0.dirty_decay_ms"}) {
    mallctl(name, nullptr, nullptr, const_cast<ssize_t*>(&dirtyMs), sizeof dirtyMs);
  }
  for (const char* name : {"arenas.muzzy_decay_ms", "arena.0.muzzy_decay_ms"}) {
    mallctl(name, nullptr, nullptr, const_cast<ssize_t*>(&muzzyMs), sizeof muzzyMs);
  }
#endif
}

void ReleaseFreeMemory() {
#ifdef PLUMETER_JEMALLOC
  static const std::string purgeAll = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  mallctl(purgeAll.c_str(), nullptr, nullptr, nullptr, 0);
#endif
}

namespace {

// A scrape's thread may next run minutes later, or end: what its cache holds is freed now.
void ReleaseThreadCache() {
#ifdef PLUMETER_JEMALLOC
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
#endif
}

}  // namespace

IdleTrim::IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet),
      trim_(trim ? std::move(trim) : std::function<void()>(ReleaseFreeMemory)),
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
  ReleaseThreadCache();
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
