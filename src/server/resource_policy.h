// What scrapes may use, decided once at start from the CPUs this process may run on and handed
// to what uses it; nothing else sizes itself by the machine. Waiting is never bounded: every
// request that blocks gets a thread of its own and a fetch waits beside the others. CPU work is
// bounded by the CPUs: decoding the plugin list, the gather's checks, encoding and compressing
// are CPU work, one scrape's per CPU at once (so the compressions at once are at most the CPUs).
//
// Threads: built on the main thread before any other starts; its parts are safe to share.
#pragma once

#include <cstddef>
#include <functional>

#include "http/offload.h"
#include "server/memory_policy.h"
#include "utils/byte_budget.h"
#include "utils/cpu_work.h"
#include "utils/worker_pool.h"

namespace plumeter::server {

struct ResourceLimits {
  std::size_t cpuSlots = 1;               // scrapes doing CPU work at once
  utils::WorkerPool::Options cpuThreads;  // the threads that run CPU work that waited in line
  // A scrape whose answers from Fluentd are at most this large does its CPU work on its own
  // thread whenever a CPU is free.
  std::size_t lightAnswerBytes = 0;
  utils::WorkerPool::Options workers;  // the threads of requests that block
  std::size_t bodyBytesInFlight = 0;   // upstream bodies of all fetches in flight together
  unsigned arenas = 0;  // allocator arenas of the scrapes' own; 0: none, the automatic one
};

// The limits for a process that may run on this many CPUs.
ResourceLimits LimitsForCpus(unsigned cpus);

class ResourcePolicy {
 public:
  explicit ResourcePolicy(const ResourceLimits& limits);
  ResourcePolicy(const ResourcePolicy&) = delete;
  ResourcePolicy& operator=(const ResourcePolicy&) = delete;

  utils::ByteBudget& bodyBytes() { return bodyBytes_; }

  // Runs a scrape's CPU work, at once when a CPU is free, else behind the work that came first,
  // and returns once it has run; answerBytes: what the scrape fetched. What work throws is
  // thrown here. Not from CPU work.
  void RunCpuWork(const std::function<void()>& work, std::size_t answerBytes);

  // Runs the HTTP server's blocking handlers on the worker threads.
  http::Offload Offload();

 private:
  utils::ByteBudget bodyBytes_;
  ArenaGroups arenas_;
  const std::size_t lightAnswerBytes_;
  utils::CpuWork cpuWork_;
  utils::WorkerPool workers_;  // last: its threads may still use the others while it stops
};

}  // namespace plumeter::server
