#include "server/memory_policy.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

#ifdef PLUMETER_JEMALLOC
#include <jemalloc/jemalloc.h>

// jemalloc: 30 s after a 15-CPU burst it kept 5 MiB more than idle, glibc 44 (DEVELOPMENT.md,
// "Memory"). Read by jemalloc before main:
// - narenas:1: one automatic arena for the threads that do no CPU work (ArenaGroups gives the
//   others theirs); jemalloc's arena per CPU turns itself off under a cpuset or taskset;
// - tcache_max:2048: caching larger blocks cost 20 MiB of a 15-CPU burst's peak, saving no CPU;
// - dirty_decay_ms:1000, muzzy_decay_ms:0: freed pages go back to the system a second later,
//   with no lazy MADV_FREE stage, whose pages stay resident until the kernel wants them.
const char* malloc_conf = "narenas:1,tcache_max:2048,dirty_decay_ms:1000,muzzy_decay_ms:0";
#endif

namespace plumeter::server {
namespace {

void ReleaseFreeMemory() {
#ifdef PLUMETER_JEMALLOC
  static const std::string purgeAll = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  mallctl(purgeAll.c_str(), nullptr, nullptr, nullptr, 0);
#endif
}

}  // namespace

std::optional<prom::HeapFigures> ReadAllocatorHeap() {
#ifdef PLUMETER_JEMALLOC
  // jemalloc's statistics are a snapshot, taken anew when the epoch advances.
  std::uint64_t epoch = 1;
  std::size_t len = sizeof epoch;
  mallctl("epoch", &epoch, &len, &epoch, len);
  std::size_t allocated = 0, resident = 0, metadata = 0;
  len = sizeof(std::size_t);
  if (mallctl("stats.allocated", &allocated, &len, nullptr, 0) != 0 ||
      mallctl("stats.resident", &resident, &len, nullptr, 0) != 0 ||
      mallctl("stats.metadata", &metadata, &len, nullptr, 0) != 0) {
    return std::nullopt;  // a jemalloc built without statistics
  }
  // Resident pages hold the live data, the metadata and the rest: dirty pages not yet purged
  // and the unused parts of pages in use.
  const std::size_t used = allocated + metadata;
  return prom::HeapFigures{static_cast<double>(allocated),
                           static_cast<double>(resident > used ? resident - used : 0)};
#else
  return prom::ReadLibcHeap();
#endif
}

ArenaGroups::ArenaGroups(unsigned arenas) {
#ifdef PLUMETER_JEMALLOC
  for (unsigned i = 0; i < arenas; ++i) {
    unsigned index = 0;
    std::size_t len = sizeof index;
    if (mallctl("arenas.create", &index, &len, nullptr, 0) != 0) break;
    arenas_.push_back(index);
  }
  // The automatic arena (0) holds the answers of the scrapes waiting for a CPU, and gives their
  // pages back as soon as they are freed: a 2-CPU burst's peak 1.5 to 2 MiB lower, at 1.13x the
  // CPU of 32 concurrent scrapes (a thread that has done CPU work allocates in its own arena).
  ssize_t atOnce = 0;
  mallctl("arena.0.dirty_decay_ms", nullptr, nullptr, &atOnce, sizeof atOnce);
#else
  (void)arenas;
#endif
}

void ArenaGroups::Enter() const {
#ifdef PLUMETER_JEMALLOC
  // Once per thread, in turn: a thread that changed arenas between tasks would free into one
  // arena what it took from another.
  thread_local bool placed = false;
  if (placed || arenas_.empty()) return;
  placed = true;
  unsigned arena = arenas_[next_.fetch_add(1, std::memory_order_relaxed) % arenas_.size()];
  mallctl("thread.arena", nullptr, nullptr, &arena, sizeof arena);
#endif
}

std::optional<unsigned> ThreadArena() {
#ifdef PLUMETER_JEMALLOC
  unsigned arena = 0;
  std::size_t len = sizeof arena;
  if (mallctl("thread.arena", &arena, &len, nullptr, 0) == 0) return arena;
#endif
  return std::nullopt;
}

void ReleaseThreadCache() {
#ifdef PLUMETER_JEMALLOC
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
#endif
}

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
