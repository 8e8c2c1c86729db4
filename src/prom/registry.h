// The Prometheus registry: gathers its collectors and checks what they deliver.
// Register and Gather may be called from several threads at once; collectors are normally
// registered at set-up and gathered while serving.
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
  std::optional<Error> error;    // one error as itself, more as "%d error(s) occurred:..."
};

class Registry {
 public:
  // A collector that describes nothing is taken unchecked. One that describes descriptors is
  // refused when one of them carries a construction error, or when a collector registered
  // earlier already described a metric of the same name.
  Status Register(std::shared_ptr<Collector> collector);

  // Runs every collector, one after the other in the calling thread, and checks each sample:
  // a failing sample is dropped and its error reported; the other samples are still returned.
  GatherResult Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::string> describedNames_;
};

}  // namespace plumeter::prom
