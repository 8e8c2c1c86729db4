// The server's main configuration record and the settings record, read from the YAML file.
// All functions may be called from several threads at once on different records; the ones
// that log do so through the process-wide logger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "logger/config.h"
#include "utils/error.h"
#include "yaml/decode.h"
#include "yaml/record.h"

namespace plumeter::exporter {

// Fluentd figures beyond fluentd_info, off unless the file turns them on.
struct FluentdConfig {
  bool ExtendedMetrics = false;  // yaml: extended_metrics
  std::int64_t Workers = 1;      // yaml: workers; agents on the scrape URI's port + 0 .. Workers-1
};

// The bounds of fluentd.workers; outside them the default applies.
inline constexpr std::int64_t kMinFluentdWorkers = 1;
inline constexpr std::int64_t kMaxFluentdWorkers = 64;

struct Config {
  logger::Config Logging;   // yaml: log
  std::string Address;      // yaml: address
  std::int64_t Port = 0;    // yaml: port
  std::string MetricsPath;  // yaml: metricsPath
  FluentdConfig Fluentd;    // yaml: fluentd
  // yaml: web_config_file. Read apart from the others: a value that is not text is an error
  // (WebConfigFileError), never the default, since a security setting must not fall back to
  // an open endpoint. Empty: the plain listener.
  std::string WebConfigFile;
  std::optional<Error> WebConfigFileError;
};

// The built-in defaults.
const Config& DefaultConfig();

// Reads the file over cfg with the messages and fallbacks of loadConfig; never fails. A
// fluentd.workers out of bounds is logged and replaced by the default.
void LoadConfig(const std::string& path, Config& cfg);

// The web_config_file key of YAML text: "" when absent or null, the text when it is text, an
// error for any other value, and an error when the text names the key but does not parse.
Result<std::string> ParseWebConfigFile(std::string_view text);

// Decodes the file named by --config into the settings record (streaming decode).
Status Unpack(config::Settings& settings);

// Unpack for a given path: the file's absence is logged and is no error.
Status UnpackFile(const std::string& path, config::Settings& settings);

// Decodes YAML text over cfg: a text without any document changes nothing and is no error.
// Type mismatches are listed in the error while the other fields still apply; any other error
// leaves cfg unchanged.
Status ParseConfig(std::string_view text, Config& cfg, yaml::DecodeReport* report = nullptr);

// What LoadConfig does with a file's text, without logging: the decode over cfg and the
// fallbacks that follow it.
struct LoadOutcome {
  std::optional<Error> error;  // the decoder's: "Failed to parse config file: %v"
  yaml::DecodeReport report;
  bool fluentdKept = false;                     // the text never names the section: untouched
  std::optional<std::int64_t> rejectedWorkers;  // out of bounds, replaced by the default
};
LoadOutcome DecodeConfig(std::string_view text, Config& cfg);

// "Invalid fluentd.workers ..." for a rejected value.
std::string WorkersMessage(std::int64_t workers);

// Decodes the first document of YAML text into settings as a streaming decoder does: a text
// without any document is the error "EOF".
Status DecodeSettings(std::string_view text, config::Settings& settings,
                      yaml::DecodeReport* report = nullptr);

// The field tables of both records, for tools that list every setting.
const yaml::RecordLayout& ConfigLayout();
const yaml::RecordLayout& SettingsLayout();

// The metrics path must begin with "/" and differ from the fixed routes "/" and
// "/favicon.ico"; set-up fails otherwise.
Status ValidateMetricsPath(const std::string& path);

// Runs both decodes on arbitrary bytes without touching the file system or the logger; for
// fuzz targets.
void DecodeUntrusted(std::string_view bytes);

}  // namespace plumeter::exporter
