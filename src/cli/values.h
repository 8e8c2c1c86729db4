// Value parsers of the option kinds. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/flag.h"
#include "utils/error.h"

namespace plumeter::cli {

// A decimal floating-point number (sign, digits, point, exponent) truncated toward zero.
// Rejects text that is not such a number, and values outside the signed 64-bit range.
Result<std::int64_t> ParseInt64(std::string_view text);

// Used only for boolean defaults: true/false in the usual spellings (1, t, T, TRUE, true,
// True and their opposites).
Result<bool> ParseBool(std::string_view text);

// Parses text by the option's kind and writes it into the option's storage.
Status StoreValue(const FlagSpec& flag, std::string_view text);

}  // namespace plumeter::cli
