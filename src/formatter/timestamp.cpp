/*
 * Turns a time point into text in two steps: ToLocal splits it into local calendar fields and
 * nanoseconds, then the public functions print those. The two fixed layouts share the date and
 * fraction helpers and differ in separator and zone suffix. Strftime passes on the calendar fields
 * alone, so its layouts cannot show the fraction.
 */
#include "formatter/timestamp.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace plumeter::formatter {
namespace {

struct LocalTime {
  std::tm tm{};
  std::int64_t nanos = 0;  // 0 .. 999'999'999
};

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  LocalTime out;
  // Floor, not truncation, keeps nanos non-negative before 1970: half a second before the epoch
  // gives -1 s and 500'000'000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  out.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  // localtime_r only fails for years beyond int; the line must still be written.
  if (localtime_r(&tt, &out.tm) == nullptr) out.tm = std::tm{};
  return out;
}

void AppendDate(std::string& out, const std::tm& tm, char separator) {
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, separator, tm.tm_hour, tm.tm_min,
                 tm.tm_sec);
}

void AppendFraction(std::string& out, std::int64_t nanos) {
  // For zero, trimming would eat all nine digits and leave a lone dot. Otherwise the padding keeps
  // leading zeros: 1'000'000 becomes .001.
  if (nanos == 0) return;
  std::string digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

}  // namespace

std::string Rfc3339Nano(std::chrono::system_clock::time_point t) {
  const LocalTime lt = ToLocal(t);
  std::string out;
  out.reserve(36);
  AppendDate(out, lt.tm, 'T');
  AppendFraction(out, lt.nanos);
  const long offset = lt.tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart, so hours and minutes come from the absolute value: -12600 gives
    // -03:30.
    const long abs = std::labs(offset);
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", offset < 0 ? '-' : '+', abs / 3600,
                   abs % 3600 / 60);
  }
  return out;
}

std::string DateTimeWithZone(std::chrono::system_clock::time_point t) {
  const LocalTime lt = ToLocal(t);
  std::string out;
  AppendDate(out, lt.tm, ' ');
  AppendFraction(out, lt.nanos);
  const long offset = lt.tm.tm_gmtoff;
  const long abs = std::labs(offset);
  // tm_zone is null in the zeroed tm that ToLocal returns when the conversion fails.
  fmt::format_to(std::back_inserter(out), " {}{:02d}{:02d} {}", offset < 0 ? '-' : '+', abs / 3600,
                 abs % 3600 / 60, lt.tm.tm_zone != nullptr ? lt.tm.tm_zone : "");
  return out;
}

std::string Strftime(std::chrono::system_clock::time_point t, const std::string& layout) {
  const LocalTime lt = ToLocal(t);
  std::string buf(128, '\0');
  // strftime reports 0 both for "too small" and for an empty expansion; stop growing at 4 KiB.
  while (buf.size() <= 4096) {
    // The count leaves out the terminating null, which still needs room in buf.
    const std::size_t n = std::strftime(buf.data(), buf.size(), layout.c_str(), &lt.tm);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
  return {};
}

}  // namespace plumeter::formatter
