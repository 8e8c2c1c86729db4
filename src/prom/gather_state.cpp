#include "prom/gather_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "prom/value_format.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace plumeter::prom {
namespace {

// Ends the type-mismatch message in Check, so it is given the family's type, not the sample's.
std::string_view KindPhrase(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "should be a Counter";
    case MetricType::Gauge:
      return "should be a Gauge";
    case MetricType::Summary:
      return "should be a Summary";
    case MetricType::Untyped:
      return "should be Untyped";
    case MetricType::Histogram:
      return "should be a Histogram";
  }
  return "";
}

bool IsSummaryOrHistogram(MetricType t) {
  return t == MetricType::Summary || t == MetricType::Histogram;
}

bool LabelNamesLess(const LabelPair& a, const LabelPair& b) { return a.name < b.name; }

// Label values in label-name order; a differing label count or differing names (which only
// an inconsistent collector produces) still give a stable, reproducible order. Three-way.
int SampleCompare(const Metric& a, const Metric& b) {
  // Fewer labels sort first; past this line both sizes are equal, so indexing b by a's length
  // stays in range.
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size() ? -1 : 1;
  for (size_t i = 0; i < a.labels.size(); ++i) {
    if (const int c = a.labels[i].value.compare(b.labels[i].value)) return c;
  }
  // Names only break ties: {a="1"} and {b="1"} have equal values, so the one labelled a comes
  // first. A result of 0 means that names and values all match.
  for (size_t i = 0; i < a.labels.size(); ++i) {
    if (const int c = a.labels[i].name.compare(b.labels[i].name)) return c;
  }
  return 0;
}

bool SampleLess(const Metric& a, const Metric& b) { return SampleCompare(a, b) < 0; }

}  // namespace

void GatherState::AddError(Error e) { Fail(arrivals_++, std::move(e)); }

void GatherState::Add(Metric m) {
  size_t arrival = arrivals_++;
  size_t familyIndex = 0;
  if (auto err = Check(m, familyIndex)) {
    Fail(arrival, std::move(*err));
    return;
  }
  auto& wf = families_[familyIndex];
  wf.family.metrics.push_back(std::move(m));
  // Pushed together with the sample, because SortAndDeduplicate uses one index for both vectors.
  wf.arrival.push_back(arrival);
}

// Finds or opens the sample's family and sorts its labels in place, so m may change even when it
// is refused. familyIndex is meant for use only when no error comes back.
MaybeError GatherState::Check(Metric& m, size_t& familyIndex) {
  if (!m.desc)
    return Error(fmt::format("collected metric without a descriptor: {}", CompactText(m)));
  const Desc& desc = *m.desc;
  if (desc.err) return *desc.err;

  std::optional<size_t> existing;
  // Comparing addresses spares hashing the name when a descriptor repeats. It is reliable because
  // lastDesc_ keeps that descriptor alive, so its address cannot pass to another.
  if (&desc == lastDesc_.get()) {
    existing = lastFamily_;
  } else if (auto it = byName_.find(desc.fqName); it != byName_.end()) {
    existing = it->second;
  }
  if (existing) {
    familyIndex = *existing;
    const Family& f = families_[familyIndex].family;
    if (f.help != desc.help) {
      return Error(fmt::format("collected metric {} {} has help {} but should have {}", desc.fqName,
                               CompactText(m), utils::Quote(desc.help), utils::Quote(f.help)));
    }
    if (m.type != f.type) {
      return Error(fmt::format("collected metric {} {} {}", desc.fqName, CompactText(m),
                               KindPhrase(f.type)));
    }
  } else {
    if (!IsKnownType(m.type))
      return Error(fmt::format("empty metric collected: {}", CompactText(m)));
    if (auto err = CheckSuffixCollisions(desc.fqName, m.type)) return err;
    familyIndex = families_.size();
    // The family stays even if a label check below refuses this sample: it still sets help and
    // type for later samples, and Finish skips it if it ends up empty.
    families_.push_back({Family{desc.fqName, desc.help, m.type, {}}, {}});
    byName_.emplace(desc.fqName, familyIndex);
  }
  if (lastDesc_ != m.desc) lastDesc_ = m.desc;
  lastFamily_ = familyIndex;
  const Family& f = families_[familyIndex].family;

  // Unreachable through the lookup above, kept so that the checks stand on their own.
  if (m.type != f.type) {
    return Error(fmt::format("collected metric {} {{ {}}} is not a {}", utils::Quote(f.name),
                             CompactText(m), TypeName(f.type)));
  }
  // Samples built by hand may list their labels in any order; the exposition wants them sorted.
  if (!std::is_sorted(m.labels.begin(), m.labels.end(), LabelNamesLess)) {
    // SampleCompare matches labels by position, so without this one series listed as {a, b} and
    // again as {b, a} would pass as two.
    std::stable_sort(m.labels.begin(), m.labels.end(), LabelNamesLess);
  }
  for (size_t i = 0; i < m.labels.size(); ++i) {
    const auto& l = m.labels[i];
    // Equal names are neighbours after the sort, so looking one back finds each repeat.
    if (i > 0 && m.labels[i - 1].name == l.name) {
      return Error(
          fmt::format("collected metric {} {{ {}}} has two or more labels with the same name: {}",
                      utils::Quote(f.name), CompactText(m), l.name));
    }
    if (!IsValidLabelName(l.name) || l.name.starts_with("__")) {
      return Error(fmt::format("collected metric {} {{ {}}} has a label with an invalid name: {}",
                               utils::Quote(f.name), CompactText(m), l.name));
    }
    // The exposition adds these labels itself; a second one would make the series ambiguous.
    if ((m.type == MetricType::Summary && l.name == "quantile") ||
        (m.type == MetricType::Histogram && l.name == "le")) {
      return Error(fmt::format("collected metric {} {{ {}}} must not have an explicit {} label",
                               utils::Quote(f.name), CompactText(m), utils::Quote(l.name)));
    }
    if (!utils::ValidUTF8(l.value)) {
      return Error(fmt::format(
          "collected metric {} {{ {}}} has a label named {} whose value is not utf8: {}",
          utils::Quote(f.name), CompactText(m), utils::Quote(l.name), utils::Quote(l.value)));
    }
  }
  return std::nullopt;
}

// Summaries and histograms are exposed with _sum and _count series, histograms with _bucket too.
// Collisions are looked for both ways, because either name may arrive first.
MaybeError GatherState::CheckSuffixCollisions(const std::string& name, MetricType type) const {
  std::string_view base;
  for (std::string_view suffix : {"_count", "_sum", "_bucket"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      base = std::string_view(name).substr(0, name.size() - suffix.size());
      break;
    }
  }
  if (!base.empty()) {
    if (auto it = byName_.find(std::string(base)); it != byName_.end()) {
      MetricType earlier = families_[it->second].family.type;
      // After a summary "rpc", "rpc_count" is refused but "rpc_bucket" passes, since a summary has
      // no buckets.
      if (earlier == MetricType::Summary && !name.ends_with("_bucket")) {
        return Error(fmt::format(
            "collected metric named {} collides with previously collected summary named {}",
            utils::Quote(name), utils::Quote(base)));
      }
      if (earlier == MetricType::Histogram) {
        return Error(fmt::format(
            "collected metric named {} collides with previously collected histogram named {}",
            utils::Quote(name), utils::Quote(base)));
      }
    }
  }
  // The other direction: a new summary "rpc" is refused when "rpc_sum" already exists, whatever
  // that family's type.
  if (IsSummaryOrHistogram(type)) {
    for (std::string_view suffix : {"_count", "_sum"}) {
      std::string other = name + std::string(suffix);
      if (byName_.contains(other)) {
        return Error(fmt::format(
            "collected histogram or summary named {} collides with previously collected metric "
            "named {}",
            utils::Quote(name), utils::Quote(other)));
      }
    }
  }
  if (type == MetricType::Histogram && byName_.contains(name + "_bucket")) {
    return Error(fmt::format(
        "collected histogram named {} collides with previously collected metric named {}",
        utils::Quote(name), utils::Quote(name + "_bucket")));
  }
  return std::nullopt;
}

namespace {

// The first 16 bytes of the first label values, big-endian and zero-padded, with the lengths,
// in one contiguous array: most comparisons of a sort end on these integers without following
// a pointer into a sample (the sort was 14% of a 1,000-plugin scrape's CPU without them).
// Ties go to SampleCompare.
constexpr size_t kKeyLabels = 3;

struct SortKey {
  std::array<uint64_t, 2 * kKeyLabels> prefix{};
  std::array<uint32_t, kKeyLabels> size{};  // capped: only "more than 16" matters
  uint32_t index = 0;
};

uint64_t BigEndianWord(std::string_view s, size_t from) {
  uint64_t w = 0;
  for (size_t i = 0; i < 8; ++i) {
    w <<= 8;
    if (from + i < s.size()) w |= static_cast<unsigned char>(s[from + i]);
  }
  return w;
}

SortKey KeyOf(const Metric& m, uint32_t index) {
  SortKey k;
  k.index = index;
  for (size_t j = 0; j < kKeyLabels && j < m.labels.size(); ++j) {
    const std::string& v = m.labels[j].value;
    k.prefix[2 * j] = BigEndianWord(v, 0);
    k.prefix[2 * j + 1] = BigEndianWord(v, 8);
    k.size[j] = static_cast<uint32_t>(std::min<size_t>(v.size(), 17));
  }
  return k;
}

int Order(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// SampleCompare, answered from the keys where they suffice.
int KeyCompare(const SortKey& a, const SortKey& b, const std::vector<Metric>& metrics) {
  const Metric& ma = metrics[a.index];
  const Metric& mb = metrics[b.index];
  if (ma.labels.size() != mb.labels.size()) return ma.labels.size() < mb.labels.size() ? -1 : 1;
  for (size_t j = 0; j < kKeyLabels && j < ma.labels.size(); ++j) {
    if (const int c = Order(a.prefix[2 * j], b.prefix[2 * j])) return c;
    if (const int c = Order(a.prefix[2 * j + 1], b.prefix[2 * j + 1])) return c;
    // Equal first 16 bytes (padding included): values that fit decide by length, since the
    // shorter one is a prefix of the other; longer ones need the whole text.
    if (a.size[j] <= 16 && b.size[j] <= 16) {
      if (const int c = Order(a.size[j], b.size[j])) return c;
    } else if (const int c = ma.labels[j].value.compare(mb.labels[j].value)) {
      return c;
    }
  }
  return SampleCompare(ma, mb);
}

}  // namespace

void GatherState::SortAndDeduplicate(WorkFamily& wf) {
  auto& metrics = wf.family.metrics;
  // Collectors often deliver in order already; then only neighbours need comparing.
  bool inOrder = true;
  for (size_t i = 1; i < metrics.size() && inOrder; ++i) {
    inOrder = SampleLess(metrics[i - 1], metrics[i]);
  }
  if (inOrder) return;
  // Equal samples keep their arrival order, so that of two equal series the one collected
  // first is kept.
  std::vector<SortKey> keys;
  keys.reserve(metrics.size());
  for (size_t i = 0; i < metrics.size(); ++i) {
    keys.push_back(KeyOf(metrics[i], static_cast<uint32_t>(i)));
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    const int c = KeyCompare(a, b, metrics);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  // A series seen before is reported as it arrived and dropped; the first one stays.
  std::vector<Metric> sorted;
  sorted.reserve(metrics.size());
  for (const SortKey& key : keys) {
    const size_t i = key.index;
    if (!sorted.empty() && sorted.back().labels == metrics[i].labels) {
      Fail(wf.arrival[i],
           Error(fmt::format("collected metric {} {{ {}}} was collected before with the same "
                             "name and label values",
                             utils::Quote(wf.family.name), CompactText(metrics[i]))));
      continue;
    }
    sorted.push_back(std::move(metrics[i]));
  }
  metrics = std::move(sorted);
}

GatherResult GatherState::Finish() {
  GatherResult result;
  result.families.reserve(families_.size());
  for (auto& wf : families_) {
    if (wf.family.metrics.empty()) continue;
    // Has to come before the sorting of errors_ below, because it can add errors numbered earlier
    // than ones already there.
    SortAndDeduplicate(wf);
    result.families.push_back(std::move(wf.family));
  }
  // Family names are unique through byName_, so an unstable sort still gives one order.
  std::sort(result.families.begin(), result.families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });

  // Errors in the order their samples arrived, whichever step found them.
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Error> errors;
  errors.reserve(errors_.size());
  for (auto& [arrival, e] : errors_) errors.push_back(std::move(e));
  result.error = JoinErrors(errors);
  families_.clear();
  byName_.clear();
  // A descriptor still remembered here would let Check reuse lastFamily_, an index into the vector
  // just emptied.
  lastDesc_.reset();
  return result;
}

MaybeError JoinErrors(const std::vector<Error>& errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return errors.front();
  std::string text = fmt::format("{} error(s) occurred:", errors.size());
  for (const auto& e : errors) {
    text += "\n* ";
    text += e.message();
  }
  return Error(std::move(text));
}

}  // namespace plumeter::prom
