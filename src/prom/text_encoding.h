// The text exposition format, version 0.0.4. Pure functions; safe from any thread.
#pragma once

#include <string>

#include "prom/registry.h"

namespace plumeter::prom {

// Appends "# HELP", "# TYPE" and one line per sample (summaries and histograms expanded into
// their quantile/bucket, _sum and _count lines).
void AppendTextFamily(std::string& out, const Family& family);

}  // namespace plumeter::prom
