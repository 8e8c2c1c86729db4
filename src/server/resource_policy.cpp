#include "server/resource_policy.h"

#include <algorithm>

#include "server/memory_policy.h"

namespace plumeter::server {

ResourceLimits LimitsForCpus(unsigned cpus) {
  cpus = std::max(1u, cpus);
  ResourceLimits l;
  // One turn per CPU: more CPU work at once than CPUs only adds the memory of the scrapes that
  // wait for the CPU.
  l.cpuTurns = cpus;
  l.workers.whenIdle = ReleaseThreadCache;  // the pool's other defaults are the daemon's
  // A 10,000-plugin answer is about 4 MiB: room for 32 such scrapes waiting at once.
  l.bodyBytesInFlight = std::size_t{128} << 20;
  return l;
}

ResourcePolicy::ResourcePolicy(const ResourceLimits& limits)
    : cpuTurns_(limits.cpuTurns), bodyBytes_(limits.bodyBytesInFlight), workers_(limits.workers) {}

http::Offload ResourcePolicy::Offload() {
  return [this](std::function<void()> work) { return workers_.Submit(std::move(work)); };
}

}  // namespace plumeter::server
