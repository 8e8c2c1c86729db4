// Byte sizes in the daemon's notation: "10MB", "10 mb", "1.5k", "1,024", "10MiB".
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace plumeter::utils {

// A decimal number (digits, one point, commas ignored) followed by an optional unit:
// b, k/kb, m/mb, ... e/eb (powers of 1000) or ki/kib ... ei/eib (powers of 1024), in any
// case and with blanks around it. Sizes of 2^64 bytes or more are rejected ("too large: ..."),
// fractional bytes are truncated.
Result<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace plumeter::utils
