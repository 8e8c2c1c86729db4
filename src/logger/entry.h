// What one log call hands to a formatter and a writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace plumeter::logger {

// Least to most verbose. The numbers leave room below for levels the daemon never uses,
// so a value outside the four renders as "unknown".
enum class Level : std::int32_t { Error = 2, Warning = 3, Info = 4, Debug = 5 };

// "error", "warning", "info", "debug"; "unknown" for anything else.
std::string_view LevelName(Level level);

struct Caller {
  std::string file;
  std::uint32_t line = 0;
};

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string message;
  std::optional<Caller> caller;
  std::map<std::string, std::string> fields;  // nothing attaches fields; kept for the layout
};

// Renders one entry into the bytes of one line. Called under the logger lock.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

struct WriteResult {
  std::size_t written = 0;
  MaybeError error;
};

// Receives each rendered line in one call, under the logger lock.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view bytes) = 0;
};

}  // namespace plumeter::logger
