// Parsers of the /proc files the standard collectors use, and a directory count.
// The parsers are pure functions of the text and safe from any thread; a field that is
// missing or malformed comes back empty rather than as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumeter::prom::procfs {

// /proc/<pid>/stat, the fields after the command name.
struct SelfStat {
  uint64_t utimeTicks = 0;
  uint64_t stimeTicks = 0;
  uint64_t numThreads = 0;
  uint64_t startTimeTicks = 0;  // since boot
  uint64_t vsizeBytes = 0;
  uint64_t rssPages = 0;
};
std::optional<SelfStat> ParseSelfStat(std::string_view text);

// The "btime" line of /proc/stat: boot time in seconds since the epoch.
std::optional<uint64_t> ParseBootTime(std::string_view procStat);

// Soft limits of /proc/<pid>/limits; "unlimited" reads as UINT64_MAX (RLIM_INFINITY).
struct Limits {
  std::optional<uint64_t> openFiles;
  std::optional<uint64_t> addressSpace;
};
Limits ParseLimits(std::string_view text);

// Received and transmitted bytes of /proc/<pid>/net/dev, summed over all interfaces.
struct NetTotals {
  uint64_t receiveBytes = 0;
  uint64_t transmitBytes = 0;
};
std::optional<NetTotals> ParseNetDev(std::string_view text);

// Entries of a directory other than ".", ".." and the descriptor that reads it; empty on
// error.
std::optional<uint64_t> CountDirEntries(const std::string& path);

}  // namespace plumeter::prom::procfs
