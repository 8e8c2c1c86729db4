// Durations in the daemon's notation: "1.5s", "2h45m", "500ms", "1µs", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace plumeter::utils {

// An optional sign, then one or more numbers with optional fraction, each with a unit
// (ns, us, µs (U+00B5), μs (U+03BC), ms, s, m, h); "0" alone is zero. Rejects anything else,
// and values beyond the signed 64-bit nanosecond range, with a message that quotes the text.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// 1s, 1m0s, 1h0m0s, 1.5s; below a second 500ms, 1.5µs, 3ns; zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace plumeter::utils
