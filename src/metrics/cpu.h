// The cpu_usage family: busy share of every CPU line of /proc/stat, averaged since boot.
// Collect may run in several scrapes at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/base_metrics.h"
#include "metrics/proc_stat.h"

namespace plumeter::metrics {

class Cpu : public exporter::Metric {
 public:
  // procStatPath is /proc/stat in the daemon; tests point it at fixtures.
  explicit Cpu(baseMetrics base, std::string procStatPath = kProcStatPath)
      : base_(std::move(base)), procStat_(std::move(procStatPath)) {}

  // One sample per CPU line, in file order; an unreadable file logs a warning and gives none.
  void Collect(prom::Sink& sink) override;

 private:
  baseMetrics base_;
  ProcStatFile procStat_;
};

std::shared_ptr<Cpu> NewCpu(std::string name, std::string help, std::vector<std::string> labels);

}  // namespace plumeter::metrics
