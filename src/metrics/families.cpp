#include "exporter/registry.h"
#include "metrics/metrics.h"

namespace plumeter::metrics {

void RegisterFamilies(const FluentdSettings& fluentd) {
  exporter::Register(NewCpu("cpu_usage", "cpu usage", {"name"}));
  // The two blanks in the help text are the exporter's own wording.
  exporter::Register(NewFluentd("fluentd_info", "fluentd  info",
                                {"plugin_id", "plugin_category", "type"}, fluentd));
  exporter::Register(NewStatus("exporter_status", "exporter status", {}));
}

}  // namespace plumeter::metrics
