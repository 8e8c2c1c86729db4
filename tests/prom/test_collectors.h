// Small collectors for the tests of the gather.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "prom/metric.h"

namespace plumeter::prom::testing {

class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(Sink&)> f, std::vector<DescPtr> described = {})
      : f_(std::move(f)), described_(std::move(described)) {}
  void Describe(const std::function<void(DescPtr)>& sink) override {
    for (const auto& d : described_) sink(d);
  }
  void Collect(Sink& sink) override { f_(sink); }

 private:
  std::function<void(Sink&)> f_;
  std::vector<DescPtr> described_;
};

// A sample built by hand, bypassing NewConstMetric's checks, as a faulty collector would. It
// refers to desc, which the test keeps alive.
inline Metric Sample(const DescPtr& desc, MetricType type, double value, Labels labels = {}) {
  Metric m;
  m.desc = desc.get();
  m.type = type;
  m.value = value;
  m.labels = std::move(labels);
  return m;
}

}  // namespace plumeter::prom::testing
