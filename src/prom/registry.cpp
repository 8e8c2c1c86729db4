#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "prom/value_format.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace plumeter::prom {
namespace {

// "should be a Counter", "should be Untyped"; type is a family's, so a known one.
std::string KindPhrase(MetricType type) {
  std::string word(TypeWord(type));
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return (type == MetricType::Untyped ? "should be " : "should be a ") + word;
}

// Label values in label-name order; a differing label count or differing names (which only
// an inconsistent collector produces) still give a stable, reproducible order.
bool SampleLess(const Metric& a, const Metric& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (auto x = a.labels.begin(), y = b.labels.begin(); x != a.labels.end(); ++x, ++y) {
    if (const int c = (*x).value.compare((*y).value)) return c < 0;
  }
  for (auto x = a.labels.begin(), y = b.labels.begin(); x != a.labels.end(); ++x, ++y) {
    if (const int c = (*x).name.compare((*y).name)) return c < 0;
  }
  return false;
}

// Samples built by hand may list their labels in any order; the exposition wants them sorted.
void SortByName(Labels& labels) {
  const auto byName = [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; };
  if (std::is_sorted(labels.begin(), labels.end(), byName)) return;
  std::vector<LabelPair> pairs(labels.begin(), labels.end());
  std::stable_sort(pairs.begin(), pairs.end(), byName);
  Labels sorted;
  for (const auto& l : pairs) sorted.Append(l.name, l.value);
  labels = std::move(sorted);
}

// The checks and orderings of one gather, on the thread that gathers.
class GatherState : public Sink {
 public:
  // Checks the sample and keeps it, or drops it and records why.
  void Put(Metric m) override;
  // Records an error that is not about one sample (a collector that failed as a whole).
  void AddError(Error e);
  // Orders families and samples, drops repeated series; the state is spent afterwards.
  GatherResult Finish();

 private:
  struct WorkFamily {
    Family family;
    std::vector<size_t> arrival;  // arrival number of each sample, for the error order
  };

  Status Check(Metric& m, size_t& familyIndex);
  Status CheckSuffixCollisions(const std::string& name, MetricType type) const;
  void Reject(size_t arrival, Error e) { errors_.emplace_back(arrival, std::move(e)); }
  void SortAndDeduplicate(WorkFamily& wf);

  std::vector<WorkFamily> families_;
  std::unordered_map<std::string, size_t> byName_;
  const Desc* lastDesc_ = nullptr;  // samples of one descriptor usually come in a row
  size_t lastFamily_ = 0;
  size_t arrivals_ = 0;
  std::vector<std::pair<size_t, Error>> errors_;
};

void GatherState::AddError(Error e) { Reject(arrivals_++, std::move(e)); }

void GatherState::Put(Metric m) {
  size_t arrival = arrivals_++;
  size_t familyIndex = 0;
  if (auto status = Check(m, familyIndex); !status) {
    Reject(arrival, std::move(status.error()));
    return;
  }
  auto& wf = families_[familyIndex];
  wf.family.metrics.push_back(std::move(m));
  wf.arrival.push_back(arrival);
}

Status GatherState::Check(Metric& m, size_t& familyIndex) {
  if (!m.desc)
    return Fail(fmt::format("collected metric without a descriptor: {}", CompactText(m)));
  const Desc& desc = *m.desc;
  if (desc.err) return Fail(*desc.err);

  std::optional<size_t> existing;
  if (&desc == lastDesc_) {
    existing = lastFamily_;
  } else if (auto it = byName_.find(desc.fqName); it != byName_.end()) {
    existing = it->second;
  }
  if (existing) {
    familyIndex = *existing;
    const Family& f = families_[familyIndex].family;
    if (f.help != desc.help) {
      return Fail(fmt::format("collected metric {} {} has help {} but should have {}", desc.fqName,
                              CompactText(m), utils::Quote(desc.help), utils::Quote(f.help)));
    }
    if (m.type != f.type) {
      return Fail(fmt::format("collected metric {} {} {}", desc.fqName, CompactText(m),
                              KindPhrase(f.type)));
    }
  } else {
    if (!IsKnownType(m.type))
      return Fail(fmt::format("empty metric collected: {}", CompactText(m)));
    if (auto status = CheckSuffixCollisions(desc.fqName, m.type); !status) return status;
    familyIndex = families_.size();
    families_.push_back({Family{desc.fqName, desc.help, m.type, {}}, {}});
    byName_.emplace(desc.fqName, familyIndex);
  }
  lastDesc_ = m.desc;
  lastFamily_ = familyIndex;
  const Family& f = families_[familyIndex].family;

  SortByName(m.labels);
  std::optional<std::string_view> previous;
  for (const LabelPair l : m.labels) {
    if (previous == l.name) {
      return Fail(
          fmt::format("collected metric {} {{ {}}} has two or more labels with the same name: {}",
                      utils::Quote(f.name), CompactText(m), l.name));
    }
    previous = l.name;
    if (!IsValidLabelName(l.name) || l.name.starts_with("__")) {
      return Fail(fmt::format("collected metric {} {{ {}}} has a label with an invalid name: {}",
                              utils::Quote(f.name), CompactText(m), l.name));
    }
    // The exposition adds these labels itself; a second one would make the series ambiguous.
    if ((m.type == MetricType::Summary && l.name == "quantile") ||
        (m.type == MetricType::Histogram && l.name == "le")) {
      return Fail(fmt::format("collected metric {} {{ {}}} must not have an explicit {} label",
                              utils::Quote(f.name), CompactText(m), utils::Quote(l.name)));
    }
    if (!utils::ValidUTF8(l.value)) {
      return Fail(fmt::format(
          "collected metric {} {{ {}}} has a label named {} whose value is not utf8: {}",
          utils::Quote(f.name), CompactText(m), utils::Quote(l.name), utils::Quote(l.value)));
    }
  }
  return {};
}

Status GatherState::CheckSuffixCollisions(const std::string& name, MetricType type) const {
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
      if (earlier == MetricType::Summary && !name.ends_with("_bucket")) {
        return Fail(fmt::format(
            "collected metric named {} collides with previously collected summary named {}",
            utils::Quote(name), utils::Quote(base)));
      }
      if (earlier == MetricType::Histogram) {
        return Fail(fmt::format(
            "collected metric named {} collides with previously collected histogram named {}",
            utils::Quote(name), utils::Quote(base)));
      }
    }
  }
  if (type == MetricType::Summary || type == MetricType::Histogram) {
    for (std::string_view suffix : {"_count", "_sum"}) {
      std::string other = name + std::string(suffix);
      if (byName_.contains(other)) {
        return Fail(fmt::format(
            "collected histogram or summary named {} collides with previously collected metric "
            "named {}",
            utils::Quote(name), utils::Quote(other)));
      }
    }
  }
  if (type == MetricType::Histogram && byName_.contains(name + "_bucket")) {
    return Fail(fmt::format(
        "collected histogram named {} collides with previously collected metric named {}",
        utils::Quote(name), utils::Quote(name + "_bucket")));
  }
  return {};
}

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
  std::vector<size_t> order(metrics.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return SampleLess(metrics[a], metrics[b]); });
  // Moved into that order in place, cycle by cycle: a second vector of samples would double
  // the largest family's memory at the end of the gather.
  std::vector<size_t> arrival(order.size());
  for (size_t k = 0; k < order.size(); ++k) arrival[k] = wf.arrival[order[k]];
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    Metric first = std::move(metrics[k]);
    size_t j = k;
    while (order[j] != k) {
      const size_t next = order[j];
      metrics[j] = std::move(metrics[next]);
      order[j] = j;
      j = next;
    }
    metrics[j] = std::move(first);
    order[j] = j;
  }
  // A series seen before is reported as it arrived and dropped; the first one stays.
  size_t kept = 0;
  for (size_t k = 0; k < metrics.size(); ++k) {
    if (kept > 0 && metrics[kept - 1].labels == metrics[k].labels) {
      Reject(arrival[k],
             Error(fmt::format("collected metric {} {{ {}}} was collected before with the same "
                               "name and label values",
                               utils::Quote(wf.family.name), CompactText(metrics[k]))));
      continue;
    }
    if (kept != k) metrics[kept] = std::move(metrics[k]);
    ++kept;
  }
  metrics.erase(metrics.begin() + static_cast<std::ptrdiff_t>(kept), metrics.end());
}

GatherResult GatherState::Finish() {
  GatherResult result;
  result.families.reserve(families_.size());
  for (auto& wf : families_) {
    if (wf.family.metrics.empty()) continue;
    SortAndDeduplicate(wf);
    result.families.push_back(std::move(wf.family));
  }
  std::sort(result.families.begin(), result.families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });

  // Errors in the order their samples arrived, whichever step found them; several as
  // "%d error(s) occurred:" and "\n* %s" each.
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (errors_.size() == 1) {
    result.error = std::move(errors_.front().second);
  } else if (!errors_.empty()) {
    std::string text = fmt::format("{} error(s) occurred:", errors_.size());
    for (const auto& [arrival, e] : errors_) {
      text += "\n* ";
      text += e.message();
    }
    result.error = Error(std::move(text));
  }
  return result;
}

}  // namespace

Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return Fail("cannot register a missing collector");
  std::vector<DescPtr> descs;
  try {
    collector->Describe([&](DescPtr d) {
      if (d) descs.push_back(std::move(d));
    });
  } catch (const std::exception& e) {
    return Fail(fmt::format("collector failed to describe itself: {}", e.what()));
  }
  std::vector<std::string> names;
  for (const auto& d : descs) {
    if (d->err) return Fail(*d->err);
    names.push_back(d->fqName);
  }

  std::lock_guard lock(mu_);
  for (const auto& name : names) {
    if (std::find(describedNames_.begin(), describedNames_.end(), name) != describedNames_.end()) {
      return Fail(
          fmt::format("duplicate metrics collector registration attempted: {} is already described",
                      utils::Quote(name)));
    }
  }
  describedNames_.insert(describedNames_.end(), names.begin(), names.end());
  collectors_.push_back(std::move(collector));
  return {};
}

GatherResult Registry::Gather() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  GatherState state;
  for (const auto& c : collectors) {
    // A throwing collector is a bug in it; the scrape reports it instead of taking the
    // daemon down, and keeps what the collector delivered before it threw.
    try {
      c->Collect(state);
    } catch (const std::exception& e) {
      state.AddError(Error(fmt::format("collector failed: {}", e.what())));
    } catch (...) {
      state.AddError(Error("collector failed with an unknown exception"));
    }
  }
  return state.Finish();
}

}  // namespace plumeter::prom
