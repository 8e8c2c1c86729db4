#include "metrics/base_metrics.h"

#include <span>

#include "logger/logger.h"

namespace plumeter::metrics {

void baseMetrics::collect(prom::Sink& sink, std::vector<std::string> labelValues,
                          double value) const {
  auto metric = prom::NewConstMetric(desc_, prom::MetricType::Gauge, value, std::move(labelValues));
  if (!metric) {
    logger::Errorf("{}", metric.error());
    return;
  }
  sink.Put(std::move(metric).value());
}

void baseMetrics::collect(prom::Sink& sink, std::initializer_list<std::string_view> labelValues,
                          double value) const {
  putSample(sink, desc_, prom::MetricType::Gauge, value, labelValues);
}

void putSample(prom::Sink& sink, const prom::DescPtr& desc, prom::MetricType type, double value,
               std::initializer_list<std::string_view> labelValues) {
  auto metric = prom::NewConstMetricFromViews(desc, type, value,
                                              std::span(labelValues.begin(), labelValues.size()));
  if (!metric) {
    logger::Errorf("{}", metric.error());
    return;
  }
  sink.Put(std::move(metric).value());
}

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels) {
  auto desc = prom::NewDesc(std::move(name), std::move(help), labels);
  return baseMetrics(std::move(labels), std::move(desc));
}

}  // namespace plumeter::metrics
