// What checking one configuration file found: the daemon's diagnostics for it and the settings
// it would run with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::check {

enum class Severity { kWarning, kError };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::uint64_t line = 0;  // 1-based; 0 for the file as a whole
  std::string key;         // "log.level"; empty for the file as a whole
  std::string message;     // what the daemon logs, or what is wrong
  std::string instead;     // what the daemon does about it, unless the message says so
};

struct Setting {
  std::string key;
  std::string value;       // as the daemon holds it: texts quoted, durations as 1h0m0s
  std::uint64_t line = 0;  // where the file set it; 0 for the built-in default
  std::string note;
};

struct FileReport {
  std::string path;
  std::vector<Diagnostic> diagnostics;  // file-wide first, then by line
  std::vector<Setting> settings;        // in the order of the records' fields
};

}  // namespace plumeter::check
