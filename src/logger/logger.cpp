#include "logger/logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>

#include "formatter/formatter.h"
#include "logger/standard_streams.h"
#include "logger/startup_formatter.h"
#include "logger/testing.h"

namespace plumeter::logger {
namespace {

// The file layout behind the logger's formatter interface.
class FileLayout : public Formatter {
 public:
  std::string Format(const Entry& entry) override { return layout_.Format(entry); }

 private:
  formatter::Formatter layout_;
};

struct State {
  std::mutex mu;
  std::shared_ptr<Writer> output = std::make_shared<StandardErrorWriter>();  // guarded by mu
  std::shared_ptr<Formatter> format =
      std::make_shared<StartupFormatter>(STDERR_FILENO);  // guarded by mu
  bool reportCaller = false;                              // guarded by mu
  // Read by every log call without the lock.
  std::atomic<std::int32_t> level{static_cast<std::int32_t>(Level::Info)};
};

// Never destroyed: threads may still log while the process exits.
State& TheLogger() {
  static State* const state = new State;
  return *state;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

void SetLevel(Level level) {
  TheLogger().level.store(static_cast<std::int32_t>(level), std::memory_order_relaxed);
}

void ReportWriteFailure(std::string_view reason) {
  WriteAll(StandardErrorFd(), fmt::format("Failed to write to log, {}\n", reason), "/dev/stderr");
}

}  // namespace

bool Enabled(Level level) {
  return static_cast<std::int32_t>(level) <= TheLogger().level.load(std::memory_order_relaxed);
}

Level CurrentLevel() { return static_cast<Level>(TheLogger().level.load()); }

void Log(Level level, std::string message, const std::source_location& location) {
  State& s = TheLogger();
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = std::move(message);

  std::lock_guard lock(s.mu);
  if (s.reportCaller) entry.caller = Caller{location.file_name(), location.line()};
  // A log call must never throw into its caller: an allocation failure drops the line like a
  // failed write does.
  try {
    const std::string line = s.format->Format(entry);
    const WriteResult result = s.output->Write(line);
    if (result.error) ReportWriteFailure(result.error->message());
  } catch (const std::exception& e) {
    ReportWriteFailure(e.what());
  } catch (...) {
    ReportWriteFailure("unknown error");
  }
}

void Init(std::shared_ptr<Writer> writer, std::string_view level) {
  State& s = TheLogger();
  if (writer) {
    std::lock_guard lock(s.mu);
    s.reportCaller = true;
    s.format = std::make_shared<FileLayout>();
    s.output = std::move(writer);
  }

  if (const auto parsed = ParseLevel(level)) {
    SetLevel(*parsed);
  } else {
    // Set first, so that the two warnings below are always written.
    SetLevel(Level::Warning);
    Warnf("unknown log level: {}, use default level: warn", LowerCase(level));
    Warnf("support level is [debug,info,warn]");
  }
}

std::optional<Level> ParseLevel(std::string_view text) {
  const std::string lower = LowerCase(text);
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warning;
  return std::nullopt;
}

void InitDefaultLog() {
  Init(nullptr, "info");
  State& s = TheLogger();
  std::lock_guard lock(s.mu);
  s.format = std::make_shared<StartupFormatter>(StandardErrorFd());
}

void LogOutput(std::string_view text) {
  // Straight to standard output, without the lock, even when the level drops the log line.
  WriteAll(StandardOutputFd(), text, "/dev/stdout");
  Infof("{}", text);
}

void ResetForTest() {
  State& s = TheLogger();
  std::lock_guard lock(s.mu);
  s.output = std::make_shared<StandardErrorWriter>();
  s.format = std::make_shared<StartupFormatter>(StandardErrorFd());
  s.reportCaller = false;
  s.level.store(static_cast<std::int32_t>(Level::Info));
}

}  // namespace plumeter::logger
