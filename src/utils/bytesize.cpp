#include "utils/bytesize.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "utils/ascii.h"
#include "utils/quote.h"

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

// Decodes the code point at s[i] and its length; a byte that starts no valid sequence is
// U+FFFD of length 1, which is neither a digit nor white space.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

// First code points of the blocks of ten decimal digits (general category Nd) outside ASCII.
constexpr char32_t kDigitZeros[] = {
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0,
};

bool IsOtherDecimalDigit(char32_t cp) {
  if (cp >= 0x1E4F0 && cp <= 0x1E4F9) return true;
  if (cp >= 0x1E950 && cp <= 0x1E959) return true;
  if (cp >= 0x1FBF0 && cp <= 0x1FBF9) return true;
  return std::any_of(std::begin(kDigitZeros), std::end(kDigitZeros),
                     [cp](char32_t zero) { return cp >= zero && cp < zero + 10; });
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
    if (!numeric && !IsOtherDecimalDigit(cp)) break;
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
