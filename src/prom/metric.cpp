/*
 * Checks names and label values and builds descriptors and samples from them. NewDesc does the
 * work that is needed once per descriptor: it validates the names, keeps the first error in the
 * descriptor instead of failing, and sorts the label indices by name. Both public sample builders
 * run MakeMetric, which refuses a descriptor with a stored error, checks the values and then
 * appends the pairs in that stored order. Label values are matched to names by position, in the
 * order the names were declared.
 */
#include "prom/metric.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "utils/quote.h"
#include "utils/utf8.h"

namespace plumeter::prom {
namespace {

// Letters, digits and underscores, not starting with a digit; metric names may hold colons.
bool IsValidName(std::string_view name, bool colonOk) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') continue;
    // A digit passes only after the first character: "a1" is valid, "1a" is not.
    if ((colonOk && c == ':') || (i > 0 && c >= '0' && c <= '9')) continue;
    return false;
  }
  return true;
}

// The literal notation of a list of texts: []string{"a", "b"}.
template <class Texts>
std::string LiteralList(const Texts& values) {
  std::string out = "[]string{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    utils::AppendQuoted(out, values[i]);
  }
  out += "}";
  return out;
}

}  // namespace

bool IsValidLabelName(std::string_view name) { return IsValidName(name, false); }

DescPtr NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels) {
  auto d = std::make_shared<Desc>();
  if (!IsValidName(fqName, true)) {
    d->err = Error(fmt::format("{} is not a valid metric name", utils::Quote(fqName)));
  }
  // The loop ends at the first error, so a bad metric name is reported ahead of any bad label.
  for (size_t i = 0; i < variableLabels.size() && !d->err; ++i) {
    if (!IsValidLabelName(variableLabels[i]) || variableLabels[i].starts_with("__")) {
      d->err = Error(fmt::format("{} is not a valid label name for metric {}",
                                 utils::Quote(variableLabels[i]), utils::Quote(fqName)));
    } else if (std::find(variableLabels.begin(), variableLabels.begin() + i, variableLabels[i]) !=
               variableLabels.begin() + i) {
      d->err = Error("duplicate label names in constant and variable labels for metric " +
                     utils::Quote(fqName));
    }
  }
  // The moves come after the checks because the error texts above still quote fqName and the
  // labels.
  d->fqName = std::move(fqName);
  d->help = std::move(help);
  d->variableLabels = std::move(variableLabels);
  d->labelOrder.resize(d->variableLabels.size());
  std::iota(d->labelOrder.begin(), d->labelOrder.end(), std::size_t{0});
  // Sorts indices, not names, so the declared positions survive: labels {"plugin", "action"} give
  // labelOrder {1, 0}.
  std::stable_sort(d->labelOrder.begin(), d->labelOrder.end(), [&](std::size_t a, std::size_t b) {
    return d->variableLabels[a] < d->variableLabels[b];
  });
  return d;
}

namespace {

// Both forms of NewConstMetric: the checks, then the labels in name order, in one block.
template <class Texts>
Result<Metric> MakeMetric(const Desc* desc, MetricType type, double value,
                          const Texts& labelValues) {
  if (!desc) return Fail("cannot build a metric without a descriptor");
  if (desc->err) return Fail(*desc->err);
  // The loops below index names and values by the same position, so the two counts must be equal
  // first.
  if (labelValues.size() != desc->variableLabels.size()) {
    return Fail(
        fmt::format("inconsistent label cardinality: expected {} label values but got {} in {}",
                    desc->variableLabels.size(), labelValues.size(), LiteralList(labelValues)));
  }
  std::size_t bytes = 0;
  for (size_t i = 0; i < labelValues.size(); ++i) {
    if (!utils::ValidUTF8(labelValues[i])) {
      return Fail(fmt::format("label value {} is not valid UTF-8", utils::Quote(labelValues[i])));
    }
    bytes += desc->variableLabels[i].size() + labelValues[i].size();
  }
  Metric m;
  m.labels.Reserve(labelValues.size(), bytes);
  // With labelOrder {1, 0} and values {"x", "y"}, this appends action="y" and then plugin="x".
  for (const size_t i : desc->labelOrder) m.labels.Append(desc->variableLabels[i], labelValues[i]);
  m.desc = desc;
  m.type = type;
  m.value = value;
  return m;
}

}  // namespace

Result<Metric> NewConstMetric(const DescPtr& desc, MetricType type, double value,
                              const std::vector<std::string>& labelValues) {
  return MakeMetric(desc.get(), type, value, labelValues);
}

Result<Metric> NewConstMetricFromViews(const DescPtr& desc, MetricType type, double value,
                                       std::span<const std::string_view> labelValues) {
  return MakeMetric(desc.get(), type, value, labelValues);
}

}  // namespace plumeter::prom
