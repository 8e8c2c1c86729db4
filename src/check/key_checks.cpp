#include "check/key_checks.h"

#include <fmt/format.h>

#include <string>

#include "logger/logger.h"
#include "utils/bytesize.h"

namespace plumeter::check {
namespace {

// A check's findings for its one key; the runner adds the key and its line.
struct Findings {
  std::vector<Diagnostic> list;
  void Error(std::string message, std::string instead) {
    list.push_back({Severity::kError, 0, "", std::move(message), std::move(instead)});
  }
  void Warn(std::string message, std::string instead) {
    list.push_back({Severity::kWarning, 0, "", std::move(message), std::move(instead)});
  }
};

using Check = void (*)(const exporter::Config&, Findings&);

struct KeyCheck {
  std::string_view key;
  Check check;
};

constexpr std::string_view kNoStart = "the daemon does not start (exit status 1)";

// The listener refuses a port outside 0 to 65535 ("listen tcp: address ...: invalid port").
void CheckPort(const exporter::Config& cfg, Findings& f) {
  const auto port = cfg.Port;
  if (port < 0 || port > 65535) {
    f.Error(fmt::format("listen tcp: address {}:{}: invalid port", cfg.Address, port),
            "the daemon does not listen and ends with exit status 1");
  }
}

void CheckMetricsPath(const exporter::Config& cfg, Findings& f) {
  if (auto status = exporter::ValidateMetricsPath(cfg.MetricsPath); !status) {
    f.Error(fmt::format("SetUp error: {}", status.error()), std::string(kNoStart));
  }
}

void CheckLevel(const exporter::Config& cfg, Findings& f) {
  if (!logger::ParseLevel(cfg.Logging.Level)) {
    std::string lower = cfg.Logging.Level;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    f.Warn(fmt::format("unknown log level: {}, use default level: warn", lower),
           "the daemon logs at level warn");
  }
}

void CheckMaxSize(const exporter::Config& cfg, Findings& f) {
  if (auto size = utils::ParseByteSize(cfg.Logging.MaxSize); !size) {
    f.Error(fmt::format("Parsing log size failed: {}", size.error()), std::string(kNoStart));
  }
}

// One entry per key whose value has a rule beyond its type. A new key with such a rule (a
// file that the key names, say) adds its check here.
constexpr KeyCheck kKeyChecks[] = {
    {"log.level", CheckLevel},
    {"log.max_size", CheckMaxSize},
    {"port", CheckPort},
    {"metricsPath", CheckMetricsPath},
};

}  // namespace

void RunKeyChecks(const exporter::Config& config,
                  const std::function<std::uint64_t(std::string_view key)>& lineOf,
                  std::vector<Diagnostic>& out) {
  for (const KeyCheck& k : kKeyChecks) {
    Findings findings;
    k.check(config, findings);
    for (Diagnostic& d : findings.list) {
      d.key = k.key;
      d.line = lineOf(k.key);
      out.push_back(std::move(d));
    }
  }
}

}  // namespace plumeter::check
