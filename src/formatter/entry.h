// What one log call hands to a formatter: the formatter's input, so that it depends on nothing
// of the logger that builds it. Plain data: an Entry is built and read by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace plumeter::formatter {

// Least to most verbose. The numbers leave room below for levels the daemon never uses,
// so a value outside the four renders as "unknown".
enum class Level : std::int32_t { Error = 2, Warning = 3, Info = 4, Debug = 5 };

// "error", "warning", "info", "debug"; "unknown" for anything else.
inline std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  return "unknown";
}

struct Caller {
  std::string file;
  std::uint32_t line = 0;
};

// The kinds of extra field the file layout can render; a double stands for every other kind,
// which the layout skips.
using FieldValue =
    std::variant<std::string, std::chrono::system_clock::time_point, bool, std::int64_t, double>;

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string message;
  std::optional<Caller> caller;
  std::map<std::string, FieldValue> fields;  // nothing attaches fields; kept for the layout
};

}  // namespace plumeter::formatter
