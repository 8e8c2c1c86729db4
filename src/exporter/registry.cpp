#include "exporter/registry.h"

#include <mutex>

namespace plumeter::exporter {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(prom::Sink& sink) {
  // The lock is not held while families collect: a slow fetch must not hold up others.
  for (const auto& m : GetMetrics()) m->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

const std::shared_ptr<Registry>& GlobalRegistry() {
  static const std::shared_ptr<Registry> registry = NewRegistry();
  return registry;
}

void Register(std::shared_ptr<Metric> metric) { GlobalRegistry()->Register(std::move(metric)); }

Status RegisterPrometheus(prom::Registry& registry) { return registry.Register(GlobalRegistry()); }

}  // namespace plumeter::exporter
