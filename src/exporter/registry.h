// The exporter's own registry of metric families, registered into the server's Prometheus
// registry as one unchecked collector. Filled at process start, read-only afterwards.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "prom/metric.h"
#include "prom/registry.h"

namespace plumeter::exporter {

class Metric {
 public:
  virtual ~Metric() = default;
  // Puts zero or more samples into the sink; may run in several gathers at once.
  virtual void Collect(prom::Sink& sink) = 0;
};

class Registry : public prom::Collector {
 public:
  void Register(std::shared_ptr<Metric> metric);
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  void Collect(prom::Sink& sink) override;  // members in registration order, one after the other
  void Describe(const std::function<void(prom::DescPtr)>&) override {}

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<Metric>> metrics_;
};

std::shared_ptr<Registry> NewRegistry();

// The process's one exporter registry, created empty on first use.
const std::shared_ptr<Registry>& GlobalRegistry();

// Register into the global registry.
void Register(std::shared_ptr<Metric> metric);

// The global registry becomes a collector of the given Prometheus registry.
Status RegisterPrometheus(prom::Registry& registry);

}  // namespace plumeter::exporter
