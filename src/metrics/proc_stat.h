// Reading and parsing /proc/stat for the CPU usage figures. The parser is a pure function;
// both may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace plumeter::metrics {

inline constexpr const char* kProcStatPath = "/proc/stat";

struct CpuUsage {
  std::string name;  // field 0 of the line: cpu, cpu0, cpu1, ...
  double value = 0;  // percent busy since boot; NaN or -Inf when the counters say so
};

// One entry per line that begins with "cpu" and has 8 or more fields, in file order.
// value = 100 - (100 * idle) / (user + nice + system + idle), the sum wrapping modulo 2^64.
std::vector<CpuUsage> parseProcStat(std::string_view text);

// A counter field: digits only, else 0; past 2^64-1, 2^64-1. Scanned from the left, whichever
// of a bad character and an overflow comes first decides.
std::uint64_t parseCounter(std::string_view field);

// /proc/stat read whole on every call, opened and closed each time. Each call is one read
// of the whole file, so calls from several threads at once never mix two versions of it.
//
// Threads: Read may be called from any number of threads at once.
class ProcStatFile {
 public:
  explicit ProcStatFile(std::string path = kProcStatPath) : path_(std::move(path)) {}

  Result<std::string> Read() const;

 private:
  const std::string path_;
};

}  // namespace plumeter::metrics
