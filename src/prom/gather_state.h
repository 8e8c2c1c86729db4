// The checks and orderings of one gather. A GatherState belongs to one gather and one thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prom/registry.h"

namespace plumeter::prom {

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

}  // namespace plumeter::prom
