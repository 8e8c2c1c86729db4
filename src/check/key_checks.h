// Rules that a key's value must meet beyond its type, each as the daemon applies it at start.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "check/report.h"
#include "exporter/config.h"

namespace plumeter::check {

// Appends what every key check finds in the configuration as the daemon would hold it after
// reading the file, each diagnostic naming its key and lineOf(key), the line where the file
// last set it (0 when the key keeps its default).
void RunKeyChecks(const exporter::Config& config,
                  const std::function<std::uint64_t(std::string_view key)>& lineOf,
                  std::vector<Diagnostic>& out);

}  // namespace plumeter::check
