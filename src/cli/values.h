// Value parsers of the option kinds. Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "cli/flag.h"
#include "utils/error.h"

namespace plumeter::cli {

// Parses text by the option's kind and writes it into the option's storage: an int64 is a
// decimal floating-point number (sign, digits, point, exponent) truncated toward zero, within
// the signed 64-bit range; a boolean (only defaults are given as text) is true/false in the
// usual spellings (1, t, T, TRUE, true, True and their opposites).
Status StoreValue(const FlagSpec& flag, std::string_view text);

}  // namespace plumeter::cli
