#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumeter::utils {

bool ValidUTF8(std::string_view s);

// The length of the valid UTF-8 sequence at s[i], its code point in r; 0 when the bytes there
// are none (overlong forms, surrogates and values above U+10FFFF included).
std::size_t DecodeUTF8(std::string_view s, std::size_t i, char32_t& r);

// Replaces every byte that is not part of a valid UTF-8 sequence by U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace plumeter::utils
