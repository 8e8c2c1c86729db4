// Helpers shared by the metrics tests: a sink that keeps samples, a log capture, and the
// fixture monitor agent.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/monitor_agent.h"
#include "logger/logger.h"
#include "prom/metric.h"

namespace plumeter::metrics::testing {

class VectorSink : public prom::Sink {
 public:
  void Put(prom::Metric metric) override { metrics.push_back(std::move(metric)); }
  std::vector<prom::Metric> metrics;
};

// The label values of a sample in label-name order, then its value, for easy comparison.
inline std::string label(const prom::Metric& m, std::string_view name) {
  for (const auto& l : m.labels) {
    if (l.name == name) return std::string(l.value);
  }
  return "<absent>";
}

// Installs a writer that keeps every log line, at level debug, for the life of the object.
class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<Writer>()) { logger::Init(writer_, "debug"); }
  ~LogCapture() { logger::InitDefaultLog(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(writer_->mu);
    return writer_->lines;
  }

 private:
  struct Writer : logger::Writer {
    logger::WriteResult Write(std::string_view bytes) override {
      std::lock_guard lock(mu);
      lines.emplace_back(bytes);
      return {bytes.size(), std::nullopt};
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Writer> writer_;
};

using plumeter::fixtures::MonitorAgent;

}  // namespace plumeter::metrics::testing
