// The process-wide logger. Every function here may be called from any thread.
//
//   logger::Errorf("SetUp error: {}", err);   // caller location captured at the call site
//
// A call whose level is not enabled returns before the message is built.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "logger/entry.h"

namespace plumeter::logger {

// A format string that remembers where the logging statement stands.
template <class... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location location;

  template <class S>
  consteval FormatAt(const S& s,  // NOLINT: implicit so that call sites pass a literal
                     std::source_location loc = std::source_location::current())
      : format(s), location(loc) {}
};

bool Enabled(Level level);
void Log(Level level, std::string message, const std::source_location& location);

template <class... Args>
void Logf(Level level, FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  if (!Enabled(level)) return;
  Log(level, fmt::vformat(static_cast<fmt::string_view>(f.format), fmt::make_format_args(args...)),
      f.location);
}

template <class... Args>
void Errorf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::Error, f, std::forward<Args>(args)...);
}
template <class... Args>
void Warnf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::Warning, f, std::forward<Args>(args)...);
}
template <class... Args>
void Infof(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::Info, f, std::forward<Args>(args)...);
}
template <class... Args>
void Debugf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::Debug, f, std::forward<Args>(args)...);
}
// printf-style without a level: the same as Infof.
template <class... Args>
void Printf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Logf<Args...>(Level::Info, f, std::forward<Args>(args)...);
}

// Start-up configuration: standard error, start-up layout, level info, no caller locations.
void InitDefaultLog();

// With a writer: caller locations on, the file layout, output to the writer. Then the level
// from its text ("debug", "info", "warn" in any case; anything else: warning plus two
// warnings logged).
void Init(std::shared_ptr<Writer> writer, std::string_view level);

// The level a configured text names: "debug", "info" or "warn" in any case; none otherwise,
// and Init then uses warning.
std::optional<Level> ParseLevel(std::string_view text);

// Writes the text to standard output as it is (no line end added), then logs it at info.
void LogOutput(std::string_view text);

Level CurrentLevel();

}  // namespace plumeter::logger
