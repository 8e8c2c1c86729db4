#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "prom/gather_state.h"
#include "utils/quote.h"

namespace plumeter::prom {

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
