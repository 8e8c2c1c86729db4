// The server's main configuration record and the settings record, read from the YAML file.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "logger/config.h"
#include "utils/error.h"

namespace plumeter::exporter {

struct Config {
  logger::Config Logging;  // yaml: log
  std::string Address;     // yaml: address
  std::int64_t Port = 0;   // yaml: port
  std::string MetricsPath; // yaml: metricsPath
};

// The built-in defaults.
const Config& DefaultConfig();

// Reads the file over cfg with the messages and fallbacks of loadConfig; never fails.
void LoadConfig(const std::string& path, Config& cfg);

// Decodes the file named by --config into the settings record (streaming decode).
MaybeError Unpack(config::Settings& settings);

}  // namespace plumeter::exporter
