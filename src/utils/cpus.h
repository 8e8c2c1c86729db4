// How many CPUs this process may run on. Safe to call from any thread.
#pragma once

namespace plumeter::utils {

// The CPUs of the process's affinity mask (a cpuset or taskset shrinks it), else those of the
// machine; at least 1. Sizes what runs at once and the allocator's arenas, which a container
// limited to 2 of 64 CPUs would otherwise size for 64.
unsigned UsableCpus();

}  // namespace plumeter::utils
