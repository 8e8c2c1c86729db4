// The fluentd_info family: retry count and buffer figures of every Fluentd plugin outside the
// input category, fetched afresh on every scrape. Holds no mutable state; Collect may run in
// several scrapes at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "metrics/base_metrics.h"
#include "metrics/plugin.h"

namespace plumeter::metrics {

class Fluentd : public exporter::Metric {
 public:
  explicit Fluentd(baseMetrics base) : base_(std::move(base)) {}

  // Fetches --fluentd_scrape_uri; a failure logs one error line and gives no samples.
  void Collect(prom::Sink& sink) override;

  // Three samples per plugin, in order retry_count, buffer_queue_length,
  // buffer_total_queued_size.
  void collectPlugins(prom::Sink& sink, const std::vector<Plugin>& plugins) const;

 private:
  baseMetrics base_;
};

std::shared_ptr<Fluentd> NewFluentd(std::string name, std::string help,
                                    std::vector<std::string> labels);

}  // namespace plumeter::metrics
