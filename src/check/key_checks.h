// Rules that a key's value must meet beyond its type, each as the daemon applies it at start.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "check/report.h"
#include "config/settings.h"
#include "exporter/config.h"

namespace plumeter::check {

// What a key check sees: both records as the daemon would hold them after reading the file,
// and the line where the file last set a key (0 when the key keeps its default).
struct Decoded {
  const exporter::Config& config;
  const config::Settings& settings;
  std::function<std::uint64_t(std::string_view key)> lineOf;
};

// Appends what every key check finds, each diagnostic naming its key and line.
void RunKeyChecks(const Decoded& decoded, std::vector<Diagnostic>& out);

}  // namespace plumeter::check
