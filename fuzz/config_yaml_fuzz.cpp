// The YAML configuration file. Besides both decodes the daemon runs on it, checks that a
// fatal error (anything but type mismatches) leaves every default in place, and that decoding
// the same text over its own result changes nothing; and the configuration checker on it,
// whose diagnostics must point into the text.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "check/check.h"
#include "exporter/config.h"

namespace {

using plumeter::exporter::Config;
using plumeter::fuzz::Check;

bool Same(const Config& a, const Config& b) {
  return a.Logging.Level == b.Logging.Level && a.Logging.LogPath == b.Logging.LogPath &&
         a.Logging.MaxSize == b.Logging.MaxSize && a.Logging.MaxAge == b.Logging.MaxAge &&
         a.Address == b.Address && a.Port == b.Port && a.MetricsPath == b.MetricsPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);
  plumeter::exporter::DecodeUntrusted(text);

  const auto report = plumeter::check::CheckText("fuzz.yaml", text);
  // The parser also counts \r, NEL, LS and PS as line breaks: a line takes a byte at least.
  for (const auto& d : report.diagnostics) {
    Check(d.line <= text.size() + 1, "a diagnostic points past the text", d.message);
  }
  Check(!report.settings.empty(), "the checker listed no settings", text);

  Config cfg = plumeter::exporter::DefaultConfig();
  const auto err = plumeter::exporter::ParseConfig(text, cfg);
  if (!err && !err.error().message().starts_with("yaml: unmarshal errors:")) {
    Check(Same(cfg, plumeter::exporter::DefaultConfig()), "a fatal error changed the record",
          err.error().message());
    return 0;
  }
  Config twice = cfg;
  const auto err2 = plumeter::exporter::ParseConfig(text, twice);
  Check(err.has_value() == err2.has_value(), "the second decode fails differently", text);
  Check(Same(cfg, twice), "decoding over its own result changes the record", text);
  return 0;
}
