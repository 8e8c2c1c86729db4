#include "utils/bytesize.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "utils/ascii.h"
#include "utils/quote.h"
#include "utils/utf8.h"

namespace plumeter::utils {
namespace {

// "" or "b"; else k, m, g, t, p or e for a power of 1000, "i" after it for a power of 1024,
// and an optional "b" at the end.
std::optional<double> Multiplier(std::string_view unit) {
  if (unit.ends_with('b')) unit.remove_suffix(1);
  if (unit.empty()) return 1;
  const std::size_t power = std::string_view("kmgtpe").find(unit.front());
  const bool binary = unit.substr(1) == "i";
  if (power == std::string_view::npos || (unit.size() > 1 && !binary)) return std::nullopt;
  // Every multiplier is exactly representable as a double, so the product rounds only once.
  double multiplier = 1;
  for (std::size_t i = 0; i <= power; ++i) multiplier *= binary ? 1024 : 1000;
  return multiplier;
}

// 2^64: the first size that no longer fits the result.
constexpr double kTooLarge = 18446744073709551616.0;

// Decodes the code point at s[i] and its length; a byte that starts no valid sequence (an
// overlong form or a surrogate included) is U+FFFD of length 1, neither a digit nor white space.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t n = DecodeUTF8(s, i, cp);
  return n == 0 ? std::pair<char32_t, std::size_t>{0xFFFD, 1} : std::pair{cp, n};
}

// General category Nd, as utf8proc's Unicode version (15.0 in Debian 12) has it.
bool IsDecimalDigit(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [cp, n] = DecodeAt(s, begin);
    if (!IsSpace(cp)) break;
    begin += n;
  }
  // Scanning forward keeps the decoding honest; the end is after the last non-space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const auto [cp, n] = DecodeAt(s, i);
    i += n;
    // Only a non-space moves the end, so inner blanks survive: "m b" stays as it is and matches no
    // unit. Text made of blanks alone gives an empty view.
    if (!IsSpace(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

Result<double> ParseNumber(std::string_view number) {
  std::string digits;
  digits.reserve(number.size());
  for (char c : number) {
    if (c != ',') digits.push_back(c);
  }
  const bool plain = !digits.empty() &&
                     std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                     std::count(digits.begin(), digits.end(), '.') <= 1 && digits != ".";
  if (!plain) return Fail(fmt::format("invalid size number {}", Quote(digits)));
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("size number out of range {}", Quote(digits)));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Fail(fmt::format("invalid size number {}", Quote(digits)));
  }
  return value;
}

}  // namespace

Result<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t split = 0;
  while (split < text.size()) {
    const auto [cp, n] = DecodeAt(text, split);
    const bool numeric = (cp >= '0' && cp <= '9') || cp == '.' || cp == ',';
    if (!numeric && !IsDecimalDigit(cp)) break;
    split += n;
  }
  auto number = ParseNumber(text.substr(0, split));
  if (!number) return Fail(number.error());

  // Units are ASCII, so lower-casing ASCII letters is all a match needs.
  std::string unit(TrimSpace(text.substr(split)));
  std::transform(unit.begin(), unit.end(), unit.begin(), AsciiLower);
  const auto multiplier = Multiplier(unit);
  if (!multiplier) return Fail(fmt::format("unhandled size name: {}", unit));

  const double size = number.value() * *multiplier;
  if (size >= kTooLarge) return Fail(fmt::format("too large: {}", text));
  return static_cast<std::uint64_t>(size);
}

}  // namespace plumeter::utils
