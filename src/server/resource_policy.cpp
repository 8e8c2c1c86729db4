#include "server/resource_policy.h"

#include <algorithm>

#include "server/memory_policy.h"

namespace plumeter::server {

ResourceLimits LimitsForCpus(unsigned cpus) {
  cpus = std::max(1u, cpus);
  ResourceLimits l;
  // One scrape's CPU work per CPU: more at once only adds the memory of the scrapes that wait
  // for the CPU. Under load the CPU threads run it, so that only they keep a full allocator
  // cache: 32 concurrent scrapes on 2 CPUs peaked 4 MiB lower, at 0.95x the CPU.
  l.cpuSlots = cpus;
  l.cpuThreads.whenIdle = ReleaseThreadCache;
  // A 10-plugin answer is 4 KiB: handed to a CPU thread, its scrape cost 1.13x the CPU (two
  // thread wake-ups) at 32 connections on 15 CPUs. A 1,000-plugin one is 384 KiB.
  l.lightAnswerBytes = std::size_t{64} << 10;
  l.workers.whenIdle = ReleaseThreadCache;  // the pool's other defaults are the daemon's
  // A 10,000-plugin answer is about 4 MiB: room for 32 such scrapes waiting at once.
  l.bodyBytesInFlight = std::size_t{128} << 20;
  // An arena per CPU up to 4, then one per 4 CPUs: 32 concurrent 1,000-plugin gzip scrapes on
  // 15 CPUs peaked at 77 MiB with 15 arenas and 62 with 4, for 1.25x their CPU.
  l.arenas = std::min(cpus, std::max(4u, (cpus + 3) / 4));
  return l;
}

ResourcePolicy::ResourcePolicy(const ResourceLimits& limits)
    : bodyBytes_(limits.bodyBytesInFlight),
      arenas_(limits.arenas),
      lightAnswerBytes_(limits.lightAnswerBytes),
      cpuWork_(limits.cpuSlots, limits.cpuThreads),
      workers_(limits.workers) {}

void ResourcePolicy::RunCpuWork(const std::function<void()>& work, std::size_t answerBytes) {
  cpuWork_.Run(
      [&] {
        arenas_.Enter();
        work();
      },
      answerBytes <= lightAnswerBytes_);
}

http::Offload ResourcePolicy::Offload() {
  return [this](std::function<void()> work) { return workers_.Submit(std::move(work)); };
}

}  // namespace plumeter::server
