/*
 * Converts between duration text and signed 64-bit nanosecond counts. Both directions work on an
 * unsigned magnitude and treat the sign separately, so the most negative count needs no special
 * path. Parsing consumes one number-and-unit piece per round, checks it against the range before
 * adding it to a running total, and applies the sign last. Formatting picks a unit by size and
 * builds larger values from the seconds leftward. Unit lengths are exact integers; floating point
 * is used just for the fraction of a parsed piece.
 */
#include "utils/duration.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "utils/quote.h"

namespace plumeter::utils {
namespace {

using Nanos = std::uint64_t;

constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kMinute = 60 * kSecond;
constexpr Nanos kHour = 60 * kMinute;

// Magnitudes up to 2^63 are representable because a negative duration may reach INT64_MIN.
constexpr Nanos kMaxMagnitude = Nanos{1} << 63;

std::optional<Nanos> UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view text) {
  return Error(fmt::format("invalid duration {}", Quote(text)));
}

Error OutOfRange(std::string_view text) {
  return Error(fmt::format("duration out of range {}", Quote(text)));
}

// v in whole units, then the rest as a fraction of `digits` places without its trailing zeros
// (and without the point when nothing remains).
std::string WithFraction(Nanos v, Nanos unit, int digits) {
  // The digit count must match the unit's power of ten: 3 for microseconds, 6 for milliseconds, 9
  // for seconds.
  std::string out = std::to_string(v / unit);
  if (const Nanos rest = v % unit; rest != 0) {
    // Zero-padding keeps the place value: 1050000 ns in milliseconds leaves 50000, padded to
    // "050000" and trimmed to "05", giving "1.05".
    const std::string fraction = fmt::format("{:0{}}", rest, digits);
    out += '.' + fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }
  return out;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" pass too, while "00" goes on and fails for its
  // missing unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(Invalid(text));

  Nanos total = 0;
  // Pieces simply add up, in any order and with repeats: "30m1h" equals "1h30m".
  while (!s.empty()) {
    // Can fail in the first round only, since the unit scan below stops at a digit, a point or the
    // end.
    if (!IsDigit(s.front()) && s.front() != '.') return Fail(Invalid(text));

    // Integer part, kept exact; overflow is reported once the unit is known.
    Nanos whole = 0;
    bool wholeOverflow = false;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      const Nanos digit = static_cast<Nanos>(s[i] - '0');
      // Tests before multiplying, so the product cannot wrap. Scanning continues after an
      // overflow, which lets a bad unit be reported ahead of the range.
      if (whole > (kMaxMagnitude - digit) / 10) wholeOverflow = true;
      if (!wholeOverflow) whole = whole * 10 + digit;
    }
    const bool hadWhole = i > 0;

    // Fraction: digits beyond what a 64-bit counter holds cannot change the nanoseconds.
    Nanos fraction = 0;
    double scale = 1;
    bool hadFraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool saturated = false;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        hadFraction = true;
        if (saturated) continue;
        const Nanos digit = static_cast<Nanos>(s[i] - '0');
        if (fraction > (std::numeric_limits<Nanos>::max() - digit) / 10) {
          saturated = true;
          continue;
        }
        fraction = fraction * 10 + digit;
        scale *= 10;
      }
    }
    // "1.s" and ".5s" are accepted; a point without digits on either side is not.
    if (!hadWhole && !hadFraction) return Fail(Invalid(text));

    // The unit runs to the next digit or point, so "1h30m" yields "h" first, and a stray space or
    // sign becomes part of an unknown unit.
    std::size_t unitEnd = i;
    while (unitEnd < s.size() && s[unitEnd] != '.' && !IsDigit(s[unitEnd])) ++unitEnd;
    const std::string_view unitText = s.substr(i, unitEnd - i);
    if (unitText.empty()) {
      return Fail(fmt::format("missing unit in duration {}", Quote(text)));
    }
    const auto unit = UnitNanos(unitText);
    if (!unit) {
      return Fail(fmt::format("unknown unit {} in duration {}", Quote(unitText), Quote(text)));
    }

    // Dividing the limit avoids a wrapping product; afterwards the value is at most 2^63, which
    // leaves room in 64 bits for the fraction.
    if (wholeOverflow || whole > kMaxMagnitude / *unit) return Fail(OutOfRange(text));
    Nanos value = whole * *unit;
    if (fraction > 0) {
      // For "1.5s" this adds 5 * (1e9 / 10) = 500000000. The cast drops anything below a
      // nanosecond, so "1.5ns" is 1.
      value +=
          static_cast<Nanos>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (value > kMaxMagnitude) return Fail(OutOfRange(text));
    }
    // The total never exceeds the limit, so the subtraction cannot go below zero.
    if (value > kMaxMagnitude - total) return Fail(OutOfRange(text));
    total += value;
    s.remove_prefix(unitEnd);
  }

  if (negative) {
    // Two's complement negation of a magnitude up to 2^63 lands exactly in range.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(~total + 1));
  }
  // The positive side ends one lower, at 2^63 - 1.
  if (total > kMaxMagnitude - 1) return Fail(OutOfRange(text));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  // Magnitude computed unsigned so that INT64_MIN does not overflow.
  const Nanos u = count < 0 ? ~static_cast<Nanos>(count) + 1 : static_cast<Nanos>(count);
  if (u == 0) return "0s";
  std::string out;
  if (u < kMicrosecond) {
    out = std::to_string(u) + "ns";
  } else if (u < kMillisecond) {
    out = WithFraction(u, kMicrosecond, 3) + "\u00b5s";
  } else if (u < kSecond) {
    out = WithFraction(u, kMillisecond, 6) + "ms";
  } else {
    // Built right to left: 5400 s gives "0s", then "30m0s", then "1h30m0s". Hours are the largest
    // unit and do not wrap.
    out = WithFraction(u % kMinute, kSecond, 9) + "s";
    if (u >= kMinute) out = std::to_string(u / kMinute % 60) + "m" + out;
    if (u >= kHour) out = std::to_string(u / kHour) + "h" + out;
  }
  return count < 0 ? "-" + out : out;
}

}  // namespace plumeter::utils
