/*
 * Builds the metric from a name, help and labels, and on each collection passes its base a fixed
 * 1.
 */
#include "metrics/status.h"

namespace plumeter::metrics {

void Status::Collect(prom::Sink& sink) { base_.collect(sink, {}, 1); }

std::shared_ptr<Status> NewStatus(std::string name, std::string help,
                                  std::vector<std::string> labels) {
  return std::make_shared<Status>(NewMetrics(std::move(name), std::move(help), std::move(labels)));
}

}  // namespace plumeter::metrics
