// Minimal logger so that every module links; replaced by the full implementation.
#include "logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace plumeter::logger {
namespace {
std::atomic<std::int32_t> g_level{static_cast<std::int32_t>(Level::Info)};
std::mutex g_mu;
}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "unknown";
}

bool Enabled(Level level) {
  return static_cast<std::int32_t>(level) <= g_level.load(std::memory_order_relaxed);
}

void Log(Level level, std::string message, const std::source_location&) {
  std::string line = fmt::format("level={} msg=\"{}\"\n", LevelName(level), message);
  std::lock_guard lock(g_mu);
  [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

void InitDefaultLog() { g_level = static_cast<std::int32_t>(Level::Info); }
void Init(std::shared_ptr<Writer>, std::string_view) {}
void LogOutput(std::string_view text) {
  [[maybe_unused]] auto n = ::write(1, text.data(), text.size());
  Infof("{}", text);
}
Level CurrentLevel() { return static_cast<Level>(g_level.load()); }

}  // namespace plumeter::logger
