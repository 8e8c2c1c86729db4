// Descriptors and constant samples: what a collector hands to a gather.
// Everything here is immutable after construction and safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prom/labels.h"
#include "utils/error.h"

namespace plumeter::prom {

enum class MetricType { Counter, Gauge, Summary, Untyped, Histogram };

struct Desc {
  std::string fqName;
  std::string help;
  std::vector<std::string> variableLabels;
  // Indices into variableLabels in label-name order, so that samples need no sorting.
  std::vector<std::size_t> labelOrder;
  std::optional<Error> err;  // a construction error; samples of this descriptor are refused with it
};
using DescPtr = std::shared_ptr<const Desc>;

// Builds a descriptor without constant labels. An invalid metric or label name, or a label
// name given twice, is recorded in err.
DescPtr NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels);

// A quantile of a summary (bound = quantile) or a bucket of a histogram (bound = upper bound,
// value = cumulative count).
struct Point {
  double bound = 0;
  double value = 0;
  bool operator==(const Point&) const = default;
};

// One sample: label pairs ordered by name, byte-wise; no timestamp. For a summary or a
// histogram, value is the sample sum and sampleCount and points carry the rest.
//
// desc is borrowed: the collector that puts the sample owns its descriptors for as long as it
// is registered, and a gather reads desc only while it runs. Owning it here cost an atomic
// count per sample on one cache line that every concurrent scrape shares (a fifth of the
// CPU of 32 concurrent 1,000-plugin scrapes on 15 cores).
struct Metric {
  const Desc* desc = nullptr;
  Labels labels;
  MetricType type = MetricType::Gauge;
  double value = 0;
  uint64_t sampleCount = 0;
  std::vector<Point> points;
};

// Fails with "inconsistent label cardinality: expected %d label values but got %d in %#v"
// or "label value %q is not valid UTF-8".
// The sample refers to desc, which must outlive the gather it is put into.
Result<Metric> NewConstMetric(const DescPtr& desc, MetricType type, double value,
                              const std::vector<std::string>& labelValues);
// The same from borrowed texts, each copied once into the sample.
Result<Metric> NewConstMetricFromViews(const DescPtr& desc, MetricType type, double value,
                                       std::span<const std::string_view> labelValues);

// Where collectors put their samples. Put may be called from the collecting thread only.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Put(Metric metric) = 0;
};

// A collector that describes nothing is unchecked: only the gather's own checks apply.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(const std::function<void(DescPtr)>& /*sink*/) {}
  // May run in several gathers at once. The descriptors of the samples it puts must live as
  // long as the collector (members, or statics), not only for the call.
  virtual void Collect(Sink& sink) = 0;
};

bool IsValidLabelName(std::string_view name);

}  // namespace plumeter::prom
