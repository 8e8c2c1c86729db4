// The standard collectors that --enable-default-prom-reg adds. Both describe their
// descriptors and may be collected from several gathers at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "prom/metric.h"

namespace plumeter::prom {

// Where NewProcessCollector reads; tests point it at a directory of their own.
struct ProcPaths {
  std::string self = "/proc/self";  // stat, limits, fd/, net/dev
  std::string stat = "/proc/stat";  // btime
};

// process_* families of our own process, read from /proc/self; a figure that cannot be read
// is left out of that scrape without an error.
std::shared_ptr<Collector> NewProcessCollector(ProcPaths paths = {});

// The allocator's bytes in use, and held but free for reuse; nullopt when they cannot be read.
struct HeapFigures {
  double inuse = 0;
  double free = 0;
};
using HeapReader = std::function<std::optional<HeapFigures>()>;

// The C library allocator's figures (mallinfo2); nullopt when another allocator replaced it.
std::optional<HeapFigures> ReadLibcHeap();

// plumeter_runtime_threads, plumeter_runtime_heap_inuse_bytes,
// plumeter_runtime_heap_free_bytes and plumeter_build_info{compiler, version}. The heap
// families come from heap (by default ReadLibcHeap) and are left out when it has none.
std::shared_ptr<Collector> NewRuntimeCollector(std::string version, HeapReader heap = {});

}  // namespace plumeter::prom
