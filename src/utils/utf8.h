#pragma once

#include <string>
#include <string_view>

namespace plumeter::utils {

bool ValidUTF8(std::string_view s);

// Replaces every byte that is not part of a valid UTF-8 sequence by U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace plumeter::utils
