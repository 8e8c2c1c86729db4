/*
 * Decodes one text into two records, the exporter configuration and the settings, and merges what
 * both decodes report into a list of diagnostics and a list of effective values. CheckText drives
 * this: decode errors and rejected values come first, then the web configuration, unknown keys and
 * the per-key checks, and last a sort by line. The two decode reports are shared working state
 * that some steps edit and later ones read, so the order of the steps matters. CheckFile reads the
 * file first and substitutes its own diagnostic when that fails.
 */
#include "check/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "check/key_checks.h"
#include "exporter/config.h"
#include "utils/duration.h"
#include "utils/file.h"
#include "utils/quote.h"
#include "web/config.h"
#include "yaml/decode.h"

namespace plumeter::check {
namespace {

using yaml::DecodeReport;
using yaml::FieldKind;
using yaml::RecordLayout;

constexpr std::string_view kAllDefaults = "the daemon uses every default";

// The target must point at an object of the type that field.kind stands for, as each case casts
// without a check. A nested record has no text of its own; ListFields descends into it instead of
// passing it here.
std::string FormatField(const yaml::FieldLayout& field, void* target) {
  switch (field.kind) {
    case FieldKind::kText:
      return utils::Quote(*static_cast<const std::string*>(target));
    case FieldKind::kInt64:
      return std::to_string(*static_cast<const std::int64_t*>(target));
    case FieldKind::kDuration:
      return utils::FormatDuration(*static_cast<const std::chrono::nanoseconds*>(target));
    case FieldKind::kBool:
      return *static_cast<const bool*>(target) ? "true" : "false";
    case FieldKind::kRecord:
      break;
  }
  return "";
}

// Every scalar field of a record as (path, value), in the table's order.
void ListFields(const RecordLayout& layout, void* record, const std::string& prefix,
                std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& field : layout.fields) {
    const std::string path = prefix + std::string(field.key);
    void* target = field.locate(record);
    // The nested key becomes a dotted prefix, so level inside log is listed as log.level. The
    // lookups by path and the per-key checks rely on this form.
    if (field.kind == FieldKind::kRecord) {
      ListFields(*field.nested, target, path + ".", out);
    } else {
      out.emplace_back(path, FormatField(field, target));
    }
  }
}

// Formats the whole record and searches the result, so a value reads the same in a diagnostic as
// in the settings list. A path to a nested record gives nullopt, since only scalars are listed.
std::optional<std::string> ValueAt(const RecordLayout& layout, void* record,
                                   std::string_view path) {
  std::vector<std::pair<std::string, std::string>> fields;
  ListFields(layout, record, "", fields);
  for (auto& [key, value] : fields) {
    if (key == path) return value;
  }
  return std::nullopt;
}

// "yaml: line 3: ..." gives 3; a message without a line gives 0.
std::uint64_t LineOfMessage(std::string_view message) {
  constexpr std::string_view kPrefix = "yaml: line ";
  if (!message.starts_with(kPrefix)) return 0;
  message.remove_prefix(kPrefix.size());
  std::uint64_t line = 0;
  // Parsing stops at the first non-digit, so the text after the number needs no trimming. Without
  // digits, or when the number overflows 64 bits, line stays 0.
  std::from_chars(message.data(), message.data() + message.size(), line);
  return line;
}

// True when `known` does not know the key: it lists the key, or a mapping above it, as one
// that names no field.
bool UnknownTo(const DecodeReport& known, std::string_view path) {
  for (const auto& k : known.unknown) {
    // The dot test keeps a mere common prefix from matching: with "log" listed, "log.level" is
    // unknown as well, but "logger" is not. The size test guards the index just after the prefix.
    if (path == k.path ||
        (path.starts_with(k.path) && path.size() > k.path.size() && path[k.path.size()] == '.')) {
      return true;
    }
  }
  return false;
}

// The file is read into two records, each ignoring the other's keys: a key names no setting
// only when neither record knows it.
void AddUnknownKeys(const DecodeReport& main, const DecodeReport& settings,
                    std::vector<Diagnostic>& out) {
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  auto add = [&](const DecodeReport::Key& k, const DecodeReport& other) {
    if (!UnknownTo(other, k.path)) return;
    // A key that both records reject turns up in both loops; path and line together identify it,
    // so it is reported once, while the same key on two lines is reported twice.
    const std::pair<std::string, std::uint64_t> id{k.path, k.line};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
    seen.push_back(id);
    out.push_back({Severity::kWarning, k.line, k.path, "names no setting (a typo?)",
                   "the daemon ignores it"});
  };
  for (const auto& k : main.unknown) add(k, settings);
  for (const auto& k : settings.unknown) add(k, main);
}

// The line of the key's last entry in keys; 0 when it has none.
std::uint64_t LastLine(const std::vector<DecodeReport::Key>& keys, std::string_view path) {
  std::uint64_t line = 0;
  for (const auto& k : keys) {
    if (k.path == path) line = k.line;
  }
  return line;
}

// web_config_file is read apart from the record: a key of its own, and the file it names
// loaded as the daemon loads it at start, since any failure there stops the daemon.
void CheckWebConfig(const exporter::Config& cfg, DecodeReport& main, DecodeReport& settings,
                    std::vector<Diagnostic>& out) {
  constexpr std::string_view kKey = "web_config_file";
  // Must come before the erasing below, which removes the entry that holds the line. The key is
  // erased from both reports so that AddUnknownKeys does not call it a typo.
  const std::uint64_t line = LastLine(main.unknown, kKey);
  auto isKey = [&](const DecodeReport::Key& k) { return k.path == kKey; };
  std::erase_if(main.unknown, isKey);
  std::erase_if(settings.unknown, isKey);
  std::optional<Error> error = cfg.WebConfigFileError;
  // An error already recorded for the key takes precedence and the file is then not loaded. An
  // empty name means there is nothing to load.
  if (!error && !cfg.WebConfigFile.empty()) {
    if (auto web = web::LoadWebConfig(cfg.WebConfigFile); !web) error = web.error();
  }
  if (error) {
    out.push_back({Severity::kError, line, std::string(kKey),
                   fmt::format("Invalid web configuration: {}", *error),
                   "the daemon exits with status 1 before it listens"});
  }
}

std::string_view NoteFor(std::string_view key) {
  if (key == "scrape_uri") return "no effect: --scrape_uri replaces it at start";
  if (key == "insecure") return "no effect: the --insecure option decides";
  return "";
}

}  // namespace

FileReport CheckText(std::string path, std::string_view text) {
  FileReport report;
  report.path = std::move(path);
  auto& diags = report.diagnostics;

  exporter::Config cfg = exporter::DefaultConfig();
  exporter::LoadOutcome outcome = exporter::DecodeConfig(text, cfg);
  const RecordLayout& cfgLayout = exporter::ConfigLayout();
  // An error without mismatches concerns the text as a whole and gets one diagnostic. Otherwise
  // each mismatch is reported below under its own key, and the general error would only repeat
  // them.
  if (outcome.error && outcome.report.mismatches.empty()) {
    diags.push_back({Severity::kError, LineOfMessage(outcome.error->message()), "",
                     fmt::format("Failed to parse config file: {}", *outcome.error),
                     std::string(kAllDefaults)});
  }
  // By now cfg holds the result of the decode, so ValueAt shows the value that remains after the
  // mismatch.
  for (const auto& m : outcome.report.mismatches) {
    diags.push_back({Severity::kError, m.line, m.path, m.message,
                     fmt::format("the daemon keeps {}",
                                 ValueAt(cfgLayout, &cfg, m.path).value_or("its default"))});
  }
  // Reads the line from assigned, so it has to run before the fluentd entries are erased in the
  // next step.
  if (outcome.rejectedWorkers) {
    diags.push_back({Severity::kError, LastLine(outcome.report.assigned, "fluentd.workers"),
                     "fluentd.workers", exporter::WorkersMessage(*outcome.rejectedWorkers), ""});
  }
  if (outcome.fluentdKept) {
    std::erase_if(outcome.report.assigned,
                  [](const DecodeReport::Key& k) { return k.path.starts_with("fluentd."); });
  }

  config::Settings settings;
  DecodeReport settingsReport;
  const RecordLayout& settingsLayout = exporter::SettingsLayout();
  if (auto status = exporter::DecodeSettings(text, settings, &settingsReport); !status) {
    // A syntax error fails both reads alike: it is listed once.
    const bool repeated = outcome.error && outcome.report.mismatches.empty() &&
                          outcome.error->message() == status.error().message();
    if (settingsReport.mismatches.empty() && !repeated) {
      diags.push_back({Severity::kError, LineOfMessage(status.error().message()), "",
                       fmt::format("Failed to unpack config: {}", status.error()),
                       "scrape_uri and insecure keep their defaults"});
    }
    for (const auto& m : settingsReport.mismatches) {
      diags.push_back(
          {Severity::kError, m.line, m.path, m.message,
           fmt::format("the daemon keeps {}",
                       ValueAt(settingsLayout, &settings, m.path).value_or("its default"))});
    }
  }

  // Runs before AddUnknownKeys because it takes web_config_file out of both unknown lists.
  CheckWebConfig(cfg, outcome.report, settingsReport, diags);
  AddUnknownKeys(outcome.report, settingsReport, diags);
  // A key may be assigned in either record. LastLine gives 0 for the one without it, so the larger
  // number is the line in the file, or 0 when neither has it.
  const auto lineOf = [&](std::string_view key) {
    return std::max(LastLine(outcome.report.assigned, key), LastLine(settingsReport.assigned, key));
  };
  RunKeyChecks(cfg, lineOf, diags);
  std::stable_sort(diags.begin(), diags.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });

  std::vector<std::pair<std::string, std::string>> fields;
  ListFields(cfgLayout, &cfg, "", fields);
  // Marks where the second record's fields begin: indexes below it take their line from the main
  // report, the others from the settings report.
  const std::size_t mainFields = fields.size();
  ListFields(settingsLayout, &settings, "", fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [key, value] = fields[i];
    const DecodeReport& from = i < mainFields ? outcome.report : settingsReport;
    std::uint64_t line = LastLine(from.assigned, key);
    // The file's value was refused, so its line must not be given as the origin of the value
    // shown.
    if (key == "fluentd.workers" && outcome.rejectedWorkers) line = 0;
    report.settings.push_back({key, value, line, std::string(NoteFor(key))});
  }
  return report;
}

FileReport CheckFile(const std::string& path) {
  auto text = utils::ReadFile(path);
  if (text) return CheckText(path, text.value());
  // An empty text is checked only to fill in the settings list; the diagnostics from that run are
  // replaced below.
  FileReport report = CheckText(path, "");
  // The daemon reads nothing: only the read failure is its diagnostic.
  report.diagnostics = {{Severity::kError, 0, "",
                         fmt::format("Failed to read config file: {}", text.error()),
                         std::string(kAllDefaults)}};
  for (auto& s : report.settings) s.line = 0;
  return report;
}

}  // namespace plumeter::check
