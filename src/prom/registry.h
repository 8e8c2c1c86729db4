// The Prometheus registry: gathers its collectors and checks what they deliver.
// Register at set-up only; Gather may run from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prom/metric.h"

namespace plumeter::prom {

struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::Gauge;
  std::vector<Metric> metrics;  // ordered by label values in label-name order
};

struct GatherResult {
  std::vector<Family> families;  // ordered by name; families without samples left out
  MaybeError error;              // one error as itself, more as "%d error(s) occurred:..."
};

class Registry {
 public:
  MaybeError Register(std::shared_ptr<Collector> collector);
  GatherResult Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;
};

}  // namespace plumeter::prom
