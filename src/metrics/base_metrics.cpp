#include "metrics/base_metrics.h"

#include <span>

#include "logger/logger.h"

namespace plumeter::metrics {
namespace {

void putOrLog(prom::Sink& sink, Result<prom::Metric> metric) {
  if (!metric) {
    logger::Errorf("{}", metric.error());
    return;
  }
  sink.Put(std::move(metric).value());
}

}  // namespace

void baseMetrics::collect(prom::Sink& sink, const std::vector<std::string>& labelValues,
                          double value) const {
  putOrLog(sink, prom::NewConstMetric(desc_, prom::MetricType::Gauge, value, labelValues));
}

void baseMetrics::collect(prom::Sink& sink, std::initializer_list<std::string_view> labelValues,
                          double value) const {
  putSample(sink, desc_, prom::MetricType::Gauge, value, labelValues);
}

void putSample(prom::Sink& sink, const prom::DescPtr& desc, prom::MetricType type, double value,
               std::initializer_list<std::string_view> labelValues) {
  putOrLog(sink, prom::NewConstMetricFromViews(desc, type, value,
                                               std::span(labelValues.begin(), labelValues.size())));
}

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels) {
  auto desc = prom::NewDesc(std::move(name), std::move(help), labels);
  return baseMetrics(std::move(labels), std::move(desc));
}

}  // namespace plumeter::metrics
