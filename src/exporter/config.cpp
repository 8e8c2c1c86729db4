/*
 * Turns the text of the YAML configuration file into two records: the server's Config and the
 * smaller config::Settings. Static field tables tie YAML keys to struct members, and the yaml
 * decoder walks them. LoadConfig reads a file, passes its text to DecodeConfig, which decodes over
 * the caller's Config and applies the fallbacks, and then logs the outcome; UnpackFile takes the
 * separate path to Settings. The web_config_file key goes through a parse of its own, whose error
 * travels inside Config. Decoding overwrites a record in place, so what the caller put there
 * beforehand is what remains wherever nothing is applied.
 */
#include "exporter/config.h"

#include <chrono>

#include "logger/logger.h"
#include "utils/file.h"
#include "utils/quote.h"
#include "yaml/parse.h"
#include "yaml/scalar.h"

namespace plumeter::exporter {
namespace {

using namespace std::chrono_literals;

// Built on the first call and kept for the life of the process, like the other tables here; C++
// makes that first construction happen once even when threads race for it. The strings are the
// YAML keys, so changing one changes the file format.
const yaml::Record<logger::Config>& LoggerRecord() {
  static const yaml::Record<logger::Config> record(
      "logger.Config", {
                           yaml::Field<&logger::Config::Level>("level"),
                           yaml::Field<&logger::Config::LogPath>("log_path"),
                           yaml::Field<&logger::Config::MaxSize>("max_size"),
                           yaml::Field<&logger::Config::MaxAge>("max_age"),
                       });
  return record;
}

const yaml::Record<FluentdConfig>& FluentdRecord() {
  static const yaml::Record<FluentdConfig> record(
      "exporter.FluentdConfig",
      {
          yaml::Field<&FluentdConfig::ExtendedMetrics>("extended_metrics"),
          yaml::Field<&FluentdConfig::Workers>("workers"),
      });
  return record;
}

// Nests the logger and fluentd tables, which are built while this one is. web_config_file has no
// entry here because ParseWebConfigFile reads it.
const yaml::Record<Config>& ConfigRecord() {
  static const yaml::Record<Config> record(
      "exporter.Config", {
                             yaml::Field<&Config::Logging>("log", LoggerRecord()),
                             yaml::Field<&Config::Address>("address"),
                             yaml::Field<&Config::Port>("port"),
                             yaml::Field<&Config::MetricsPath>("metricsPath"),
                             yaml::Field<&Config::Fluentd>("fluentd", FluentdRecord()),
                         });
  return record;
}

const yaml::Record<config::Settings>& SettingsRecord() {
  static const yaml::Record<config::Settings> record(
      "config.Settings", {
                             yaml::Field<&config::Settings::ScrapeUri>("scrape_uri"),
                             yaml::Field<&config::Settings::Insecure>("insecure"),
                         });
  return record;
}

}  // namespace

// Fluentd is left out of the initialiser, so its member defaults apply: extended metrics off and
// one worker. The log age of 168h is seven days.
const Config& DefaultConfig() {
  static const Config defaults{
      .Logging = {.Level = "debug",
                  .LogPath = "/var/log/plumeter.log",
                  .MaxSize = "10MB",
                  .MaxAge = 168h},
      .Address = "127.0.0.1",
      .Port = 9052,
      .MetricsPath = "/metrics",
  };
  return defaults;
}

const yaml::RecordLayout& ConfigLayout() { return ConfigRecord().layout(); }
const yaml::RecordLayout& SettingsLayout() { return SettingsRecord().layout(); }

Status ParseConfig(std::string_view text, Config& cfg, yaml::DecodeReport* report) {
  return yaml::Decode(text, ConfigRecord(), cfg, yaml::NoDocument::kIgnore, report);
}

// Differs from ParseConfig in the policy for a text without a document: kEndOfFile makes that an
// error, while kIgnore leaves the record alone.
Status DecodeSettings(std::string_view text, config::Settings& settings,
                      yaml::DecodeReport* report) {
  return yaml::Decode(text, SettingsRecord(), settings, yaml::NoDocument::kEndOfFile, report);
}

// For 100 the text reads "Invalid fluentd.workers 100: it must be from 1 to 64; using 1".
std::string WorkersMessage(std::int64_t workers) {
  return fmt::format("Invalid fluentd.workers {}: it must be from {} to {}; using {}", workers,
                     kMinFluentdWorkers, kMaxFluentdWorkers, DefaultConfig().Fluentd.Workers);
}

LoadOutcome DecodeConfig(std::string_view text, Config& cfg) {
  LoadOutcome out;
  // Copied before the decode, which may overwrite the section.
  const FluentdConfig before = cfg.Fluentd;
  if (auto status = ParseConfig(text, cfg, &out.report); !status) out.error = status.error();
  // A null document zeroes every field, which for fluentd.workers is out of bounds. A file
  // that never names the section must behave as before the section existed: keep it and say
  // nothing.
  if (text.find("fluentd") == std::string_view::npos) {
    // The test is a plain substring search, so the word in a YAML comment also counts as naming
    // the section and leads to the bounds check instead.
    cfg.Fluentd = before;
    out.fluentdKept = true;
  } else if (cfg.Fluentd.Workers < kMinFluentdWorkers || cfg.Fluentd.Workers > kMaxFluentdWorkers) {
    // Saved before the next line overwrites it, because the log message needs the refused number.
    // With workers: 100, rejectedWorkers becomes 100 and cfg gets 1; 1 and 64 themselves pass.
    out.rejectedWorkers = cfg.Fluentd.Workers;
    cfg.Fluentd.Workers = DefaultConfig().Fluentd.Workers;
  }
  // Runs even when the decode above failed. The error goes into cfg rather than the outcome, so it
  // is still there for the caller after LoadConfig returns early.
  if (auto web = ParseWebConfigFile(text); web) {
    cfg.WebConfigFile = std::move(*web);
  } else {
    cfg.WebConfigFileError = web.error();
  }
  return out;
}

Status ValidateMetricsPath(const std::string& path) {
  // The empty test must come first, since front() on an empty string is undefined. "/metrics"
  // passes, "metrics" does not.
  if (path.empty() || path.front() != '/' || path == "/" || path == "/favicon.ico") {
    return Fail(
        fmt::format("invalid metrics path {}: it must begin with \"/\" and differ from \"/\" and "
                    "\"/favicon.ico\"",
                    utils::Quote(path)));
  }
  return {};
}

Result<std::string> ParseWebConfigFile(std::string_view text) {
  constexpr std::string_view kKey = "web_config_file";
  // A file that never names the key behaves as before the key existed, broken or not.
  if (text.find(kKey) == std::string_view::npos) return std::string();
  auto doc = yaml::ParseFirstDocument(text);
  if (!doc) return Fail(Error::Wrap("the configuration file does not parse: ", doc.error()));
  // A text that mentions the key but holds no document, such as one with comments only, counts as
  // the key being absent.
  if (!doc->has_value()) return std::string();
  const yaml::Document& d = **doc;
  const yaml::Node& root = d.at(d.root);
  if (root.kind != yaml::NodeKind::kMapping) return std::string();
  std::optional<yaml::NodeId> found;
  // A mapping's children alternate key and value, hence the step of two. Only the root's own keys
  // are compared, so the same name deeper down is ignored, and if the key is repeated the last
  // value wins.
  for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
    const yaml::Node& key = d.at(root.children[i]);
    if (key.kind == yaml::NodeKind::kScalar && key.value == kKey) found = root.children[i + 1];
  }
  if (!found) return std::string();
  const yaml::Node& value = d.at(*found);
  // Only null and string scalars return here. A number, a boolean, a list or a scalar that fails
  // to resolve falls through to the error, which gives the line of the value.
  if (value.kind == yaml::NodeKind::kScalar) {
    auto typed = yaml::Resolve(value);
    if (typed && typed->type == yaml::ScalarType::kNull) return std::string();
    if (typed && typed->type == yaml::ScalarType::kStr) return value.value;
  }
  return Fail(fmt::format("line {}: web_config_file must be a file name", value.line));
}

// Expects cfg to hold the defaults already: when the file can't be read it returns with cfg
// untouched.
void LoadConfig(const std::string& path, Config& cfg) {
  const auto text = utils::ReadFile(path);
  if (!text) {
    logger::Errorf("Failed to read config file: {}", text.error());
    logger::Infof("Use default config");
    return;
  }
  const LoadOutcome outcome = DecodeConfig(text.value(), cfg);
  // Logged before the decode error is looked at, so one load can report both.
  if (outcome.rejectedWorkers) logger::Errorf("{}", WorkersMessage(*outcome.rejectedWorkers));
  if (outcome.error) {
    // After type mismatches the file's other fields have applied: only a syntax error
    // leaves every default in place. The message stays the one operators know.
    logger::Errorf("Failed to parse config file: {}", *outcome.error);
    logger::Infof("Use default config");
    return;
  }
  logger::Infof("Loaded config file from: {}", path);
  logger::Infof("CommonConfig file loaded");
}

// A missing file gives success with settings unchanged, whereas a file that exists but can't be
// opened or read gives an error.
Status UnpackFile(const std::string& path, config::Settings& settings) {
  if (!utils::FileExists(path)) {
    logger::Errorf("{} file not found", path);
    logger::Debugf("Use default config");
    return {};
  }
  auto file = utils::OpenFile(path);
  if (!file) {
    logger::Errorf("Failed to open config file: {}", file.error());
    return Fail(file.error());
  }
  // A configuration file is small: read it whole, then decode only its first document.
  const auto text = file->ReadAll();
  if (!text) return Fail(text.error());
  return DecodeSettings(text.value(), settings);
}

// Calls ParseConfig directly, so the fluentd fallbacks of DecodeConfig don't run. The results are
// dropped; only the decoding itself matters.
void DecodeUntrusted(std::string_view bytes) {
  Config cfg = DefaultConfig();
  [[maybe_unused]] const auto config_error = ParseConfig(bytes, cfg);
  config::Settings settings;
  [[maybe_unused]] const auto settings_error = DecodeSettings(bytes, settings);
  [[maybe_unused]] const auto web = ParseWebConfigFile(bytes);
}

}  // namespace plumeter::exporter
