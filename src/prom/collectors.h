// The standard collectors that --enable-default-prom-reg adds.
#pragma once

#include <memory>

#include "prom/metric.h"

namespace plumeter::prom {

// process_* families of our own process, read from /proc; unreadable figures left out.
std::shared_ptr<Collector> NewProcessCollector();

// Runtime statistics of our own process (threads, heap, build information).
std::shared_ptr<Collector> NewRuntimeCollector();

}  // namespace plumeter::prom
