#include "server/resource_policy.h"

#include <algorithm>

namespace plumeter::server {
namespace {

// A scrape that fetched at most this much does its CPU work on its own thread whenever a CPU is
// free. A 10-plugin answer is 4 KiB: handed to a CPU thread, its scrape cost 1.13x the CPU (two
// thread wake-ups) at 32 connections on 15 CPUs. A 1,000-plugin one is 384 KiB.
constexpr std::size_t kLightAnswerBytes = std::size_t{64} << 10;

// The upstream bodies of all fetches in flight together. A 10,000-plugin answer is about 4 MiB:
// room for 32 such scrapes waiting at once.
constexpr std::size_t kBodyBytesInFlight = std::size_t{128} << 20;

// An arena per CPU up to 4, then one per 4 CPUs: 32 concurrent 1,000-plugin gzip scrapes on
// 15 CPUs peaked at 77 MiB with 15 arenas and 62 with 4, for 1.25x their CPU.
unsigned ArenasFor(unsigned cpus) { return std::min(cpus, std::max(4u, (cpus + 3) / 4)); }

}  // namespace

// One scrape's CPU work per CPU: more at once only adds the memory of the scrapes that wait for
// the CPU. Under load the CPU threads run it, so that only they keep a full allocator cache: 32
// concurrent scrapes on 2 CPUs peaked 4 MiB lower, at 0.95x the CPU. The pools' other defaults
// are the daemon's.
ResourcePolicy::ResourcePolicy(unsigned cpus)
    : bodyBytes_(kBodyBytesInFlight),
      arenas_(ArenasFor(std::max(1u, cpus))),
      cpuWork_(std::max(1u, cpus), {.whenIdle = ReleaseThreadCache}),
      workers_({.whenIdle = ReleaseThreadCache}) {}

void ResourcePolicy::RunCpuWork(const std::function<void()>& work, std::size_t answerBytes) {
  cpuWork_.Run(
      [&] {
        arenas_.Enter();
        work();
      },
      answerBytes <= kLightAnswerBytes);
}

http::Offload ResourcePolicy::Offload() {
  return [this](std::function<void()> work) { return workers_.Submit(std::move(work)); };
}

}  // namespace plumeter::server
