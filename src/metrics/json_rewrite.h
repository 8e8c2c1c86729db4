// What the JSON parser refuses but the plugin list's rules accept, found or defused in the text.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumeter::metrics {

// Where the next \u escape of a surrogate half without its partner starts, at or after `from`
// (npos when there is none). The parser refuses such an escape; the rules decode it to U+FFFD,
// which the escape \uFFFD of the same length gives.
std::size_t nextLoneSurrogateEscape(std::string_view json, std::size_t from);

// The text with every number outside strings whose exponent is 10 digits or longer replaced by
// 1e999. The parser refuses an exponent beyond 2^31; a number with one is outside the double
// range (or below it), like 1e999, so no decision of the rules changes.
std::string defuseHugeExponents(std::string_view json);

}  // namespace plumeter::metrics
