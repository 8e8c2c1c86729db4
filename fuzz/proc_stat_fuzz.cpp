// /proc/stat text. Every entry comes from a "cpu" line, its value is a busy share of at most
// 100 (or NaN, or -Inf when the wrapped total is zero), and counters follow their rule: digits
// only else 0, saturating at 2^64-1, whichever comes first from the left.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "check.h"
#include "metrics/proc_stat.h"

namespace {

using plumeter::fuzz::Check;

std::uint64_t ReferenceCounter(std::string_view field) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  unsigned __int128 n = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > kMax) return kMax;
  }
  return static_cast<std::uint64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);

  std::size_t cpuLines = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("cpu")) ++cpuLines;
    // Counters on their own, at ASCII blanks.
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t stop = std::min(line.find_first_of(" \t", i), line.size());
      const std::string_view field = line.substr(i, stop - i);
      Check(plumeter::metrics::parseCounter(field) == ReferenceCounter(field),
            "counter differs from its rule", field);
      i = stop + 1;
    }
    pos = end + 1;
  }

  const auto usage = plumeter::metrics::parseProcStat(text);
  Check(usage.size() <= cpuLines, "more entries than cpu lines", text);
  for (const auto& u : usage) {
    Check(u.name.starts_with("cpu") && u.name.find('\n') == std::string::npos,
          "entry name is not a cpu field", u.name);
    Check(std::isnan(u.value) || u.value <= 100.0, "busy share above 100", text);
    Check(!(std::isinf(u.value) && u.value > 0), "busy share of +Inf", text);
  }
  return 0;
}
