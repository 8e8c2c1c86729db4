// The standard collectors that --enable-default-prom-reg adds. Both describe their
// descriptors and may be collected from several gathers at once.
#pragma once

#include <memory>
#include <string>

#include "prom/metric.h"

namespace plumeter::prom {

// process_* families of our own process, read from /proc/self; a figure that cannot be read
// is left out of that scrape without an error.
std::shared_ptr<Collector> NewProcessCollector();

// Where NewProcessCollector reads; tests point it at a directory of their own.
struct ProcPaths {
  std::string self = "/proc/self";  // stat, limits, fd/, net/dev
  std::string stat = "/proc/stat";  // btime
};
std::shared_ptr<Collector> NewProcessCollector(ProcPaths paths);

// plumeter_runtime_threads, plumeter_runtime_heap_inuse_bytes,
// plumeter_runtime_heap_free_bytes and plumeter_build_info{compiler, version}.
std::shared_ptr<Collector> NewRuntimeCollector(std::string version);

}  // namespace plumeter::prom
