// Text rewrites that let the JSON parser accept what the plugin list's decoder accepts. Pure
// functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumeter::metrics {

// The text with every \u escape of a surrogate half that has no partner replaced by \uFFFD
// (same length), or nullopt when there is none. The parser refuses such escapes, the plugin
// list's rules decode them to U+FFFD.
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view json);

// The text with every number outside strings that has an exponent or more than 20 integer
// digits replaced by 0.5. Such a number can never fill an integer field, so replacing it keeps
// every decision the same, while the parser refuses the largest of them outright (an exponent
// beyond 2^31).
std::string replaceHugeNumbers(std::string_view json);

}  // namespace plumeter::metrics
