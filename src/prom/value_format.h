// Number and text forms shared by the exposition formats and the gather's error texts.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "prom/metric.h"

namespace plumeter::prom {

// Appends the value as the text format writes it (see FormatValue in exposition.h).
void AppendValue(std::string& out, double v);

// "counter", "gauge", ... as on a "# TYPE" line; "" for a value outside the enum.
std::string_view TypeWord(MetricType type);

bool IsKnownType(MetricType type);

// A sample on one line, for error texts: label:<name:"a" value:"b" > gauge:<value:1 >
std::string CompactText(const Metric& m);

}  // namespace plumeter::prom
