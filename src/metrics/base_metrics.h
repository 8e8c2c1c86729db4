// What the metric families share: their descriptor, and turning one value into one gauge
// sample. Read-only after construction, so concurrent scrapes share it freely.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "prom/metric.h"

namespace plumeter::metrics {

// Puts one sample of desc into the sink, its label values borrowed. A sample that cannot be
// built (wrong number of label values, a value that is not UTF-8) is logged at error level and
// left out.
void putSample(prom::Sink& sink, const prom::DescPtr& desc, prom::MetricType type, double value,
               std::initializer_list<std::string_view> labelValues);

class baseMetrics {
 public:
  explicit baseMetrics(prom::DescPtr desc) : desc_(std::move(desc)) {}

  const prom::DescPtr& desc() const { return desc_; }

  // Puts one gauge sample into the sink, as putSample does.
  void collect(prom::Sink& sink, std::initializer_list<std::string_view> labelValues,
               double value) const {
    putSample(sink, desc_, prom::MetricType::Gauge, value, labelValues);
  }

 private:
  prom::DescPtr desc_;
};

// A descriptor without constant labels, and the family's shared part around it.
baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels);

}  // namespace plumeter::metrics
