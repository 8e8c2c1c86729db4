// Matching a JSON object key to a record key without regard to letter case. Pure functions,
// safe from any thread.
#pragma once

#include <string_view>

namespace plumeter::metrics {

// True when key equals target under Unicode simple case folding. target must be ASCII
// lower case (letters, digits, '_'), which all of the plugin list's record keys are.
bool keyMatchesFolded(std::string_view key, std::string_view target);

}  // namespace plumeter::metrics
