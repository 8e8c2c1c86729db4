// The exporter's metric families: cpu_usage, fluentd_info and exporter_status.
// Everything here may be called from several threads at once, except RegisterFamilies, which
// runs once at process start.
#pragma once

#include "metrics/base_metrics.h"
#include "metrics/cpu.h"
#include "metrics/fluentd.h"
#include "metrics/plugin.h"
#include "metrics/status.h"

namespace plumeter::metrics {

// Registers Cpu, Fluentd and Status, in this order, into the global exporter registry; the
// Fluentd family reads `fluentd`, which outlives it.
void RegisterFamilies(const FluentdSettings& fluentd);

}  // namespace plumeter::metrics
