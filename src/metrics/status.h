// The exporter_status family: a constant 1 on every gather; says nothing about Fluentd.
// Holds no mutable state; Collect may run in several scrapes at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/base_metrics.h"

namespace plumeter::metrics {

class Status : public exporter::Metric {
 public:
  explicit Status(baseMetrics base) : base_(std::move(base)) {}
  void Collect(prom::Sink& sink) override;

 private:
  baseMetrics base_;
};

std::shared_ptr<Status> NewStatus(std::string name, std::string help,
                                  std::vector<std::string> labels);

}  // namespace plumeter::metrics
