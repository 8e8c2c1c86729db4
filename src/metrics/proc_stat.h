// Reading and parsing /proc/stat for the CPU usage figures. The parser is a pure function;
// both may be called from any thread.
#pragma once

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

// The whole file. Files under /proc report no size, so it is read until the end.
Result<std::string> readProcStat(const std::string& path = kProcStatPath);

}  // namespace plumeter::metrics
