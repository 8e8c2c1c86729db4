// Case-insensitive comparison of ASCII text, as HTTP field names, tokens and media types
// compare. Pure functions, safe from any thread.
#pragma once

#include <algorithm>
#include <string_view>

namespace plumeter::utils {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Beast 1.81's iequals reads one byte past its arguments when they differ only in the case of
// their last character, so the daemon compares with this one.
constexpr bool EqualsFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

constexpr bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFold(text.substr(0, prefix.size()), prefix);
}

}  // namespace plumeter::utils
