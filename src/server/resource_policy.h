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

class ResourcePolicy {
 public:
  // cpus: how many this process may run on.
  explicit ResourcePolicy(unsigned cpus);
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
  utils::CpuWork cpuWork_;
  utils::WorkerPool workers_;  // last: its threads may still use the others while it stops
};

}  // namespace plumeter::server
