// Reading "@file" argument files. Safe from any thread (no shared state).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "utils/error.h"

namespace plumeter::cli {

// A line this long or longer is an error, so a file without line ends cannot make us hold
// an unbounded line.
inline constexpr std::size_t kMaxArgsLineBytes = 65536;
// A bound on the whole file, so that a device such as /dev/urandom cannot be read forever.
inline constexpr std::size_t kMaxArgsFileBytes = 16 << 20;

// One word per line, in order; a CR before the LF is dropped, lines starting with "#" are
// skipped, an empty line is an empty word. Errors: "failed to open arguments file %q: %s" and
// "failed to read arguments from %q: %s".
Result<std::vector<std::string>> ReadArgsFile(const std::string& path);

}  // namespace plumeter::cli
