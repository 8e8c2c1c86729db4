/*
 * Turns one read of the CPU statistics into gauge samples through the shared base.
 */
#include "metrics/cpu.h"

#include "logger/logger.h"

namespace plumeter::metrics {

void Cpu::Collect(prom::Sink& sink) {
  const auto content = procStat_.Read();
  if (!content) {
    logger::Warnf("Read /proc/stat failed: {}", content.error());
    return;
  }
  for (const auto& usage : parseProcStat(content.value())) {
    base_.collect(sink, {usage.name}, usage.value);
  }
}

// labels must hold exactly one name: Collect passes one value, usage.name, and putSample drops
// samples whose count differs.
std::shared_ptr<Cpu> NewCpu(std::string name, std::string help, std::vector<std::string> labels) {
  return std::make_shared<Cpu>(NewMetrics(std::move(name), std::move(help), std::move(labels)));
}

}  // namespace plumeter::metrics
