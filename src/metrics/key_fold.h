// Matching a JSON object key to a record key without regard to letter case. Pure functions,
// safe from any thread.
#pragma once

#include <string_view>

namespace plumeter::metrics {

// True when key equals target under Unicode simple case folding. target must be ASCII
// lower case (letters, digits, '_'), which all of the plugin list's record keys are.
bool keyMatchesFolded(std::string_view key, std::string_view target);

// False when folding cannot change key (it holds no upper-case ASCII letter and no byte above
// 0x7F): such a key matches folded only what it matches exactly, so the folded comparison can
// be skipped.
bool keyMayFold(std::string_view key);

}  // namespace plumeter::metrics
