/*
 * Builds one sample and hands it to the sink; a failed build ends here in a log line, so a caller
 * looping over values carries on with the next.
 */
#include "metrics/base_metrics.h"

#include <span>

#include "logger/logger.h"

namespace plumeter::metrics {

void putSample(prom::Sink& sink, const prom::DescPtr& desc, prom::MetricType type, double value,
               std::initializer_list<std::string_view> labelValues) {
  // The span points into the caller's braced list, which lives until that call ends.
  auto metric = prom::NewConstMetricFromViews(desc, type, value,
                                              std::span(labelValues.begin(), labelValues.size()));
  if (!metric) {
    logger::Errorf("{}", metric.error());
    return;
  }
  sink.Put(std::move(metric).value());
}

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels) {
  return baseMetrics(prom::NewDesc(std::move(name), std::move(help), std::move(labels)));
}

}  // namespace plumeter::metrics
