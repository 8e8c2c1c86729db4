/*
 * Turns the text of a YAML scalar into a type and a value. Resolve is the entry for a node: it
 * looks at the explicit tag first, then at the style, and hands the text to ResolvePlain when the
 * text itself has to decide. ResolvePlain tries null and boolean words, then ParseInteger, then
 * ParseFloat, and falls back to text. The number readers report "not this type" through their
 * return value, so a refused text simply moves on to the next reader. Only Resolve can fail, when
 * a standard tag and the text disagree.
 */
#include "yaml/scalar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

namespace plumeter::yaml {
namespace {

constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

constexpr std::array<std::string_view, 5> kNullWords{"", "~", "null", "Null", "NULL"};
// Matching is by exact spelling, so `yEs` stays text, while a bare `y` is a boolean.
constexpr std::array<std::string_view, 11> kTrueWords{"y",    "Y",    "yes", "Yes", "YES", "true",
                                                      "True", "TRUE", "on",  "On",  "ON"};
constexpr std::array<std::string_view, 11> kFalseWords{
    "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
// ParseFloat strips a sign before looking here, so `-.inf` matches; it looks up the NaN words with
// the sign still on, so `-.nan` ends as text.
constexpr std::array<std::string_view, 3> kInfWords{".inf", ".Inf", ".INF"};
constexpr std::array<std::string_view, 3> kNanWords{".nan", ".NaN", ".NAN"};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& words, std::string_view s) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// The 99 for a non-digit is above each base in use, so the caller's single comparison with the
// base rejects letters and out-of-base digits alike: `8` in base 8 fails just as `z` does.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Two separate answers: valid says the text is written as an integer, and an empty value beside it
// says the number does not fit in 64 signed bits.
struct IntText {
  bool valid = false;
  std::optional<std::int64_t> value;
};

// Digits in the given base with underscores between or around them; at least one digit
// unless allow_empty.
IntText ReadInteger(bool negative, std::string_view digits, unsigned base, bool allow_empty) {
  // The magnitude may reach 2^63 for a negative value.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  // Overflow is noted rather than returned at once, because the remaining characters must still be
  // checked: twenty nines followed by `x` are no integer at all.
  bool overflow = false;
  bool any = false;
  for (char c : digits) {
    if (c == '_') continue;
    const int d = DigitValue(c);
    if (d >= static_cast<int>(base)) return {};
    any = true;
    // Tests before multiplying, so the unsigned arithmetic cannot wrap. With base 10 and limit
    // 9223372036854775807, a magnitude of 922337203685477580 may take a final 7, since (limit - 7)
    // / 10 is that same number; a final 8 gives ...579 and overflows.
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / base) {
      overflow = true;
    } else {
      magnitude = magnitude * base + static_cast<std::uint64_t>(d);
    }
  }
  // Refuses a bare prefix such as `0x` or `0x_`.
  if (!any && !allow_empty) return {};
  IntText out{true, std::nullopt};
  if (overflow) return out;
  // A magnitude of 2^63 has no positive int64 counterpart to negate, so the minimum is returned
  // directly.
  if (negative) {
    out.value = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
  } else {
    out.value = static_cast<std::int64_t>(magnitude);
  }
  return out;
}

IntText ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return {};
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'b':
        return ReadInteger(negative, s.substr(2), 2, false);
      case 'x':
        return ReadInteger(negative, s.substr(2), 16, false);
      case 'o':
        return ReadInteger(negative, s.substr(2), 8, false);
      default:
        break;
    }
  }
  // The leading zero is dropped before reading, so `010` gives 8 and a lone `0` leaves no digits,
  // which allow_empty turns into zero. `08` is refused here, and for want of a point or exponent
  // by ParseFloat too, so it ends as text.
  if (s[0] == '0') return ReadInteger(negative, s.substr(1), 8, true);
  // ReadInteger skips underscores wherever they stand, so this check is what keeps `_1` from being
  // a number.
  if (s[0] < '1' || s[0] > '9') return {};
  return ReadInteger(negative, s, 10, false);
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// sign? (digits ("." digits*)? | "." digits) (e sign? digits)?, with a point or an exponent;
// underscores may sit among the digits of the mantissa.
std::optional<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (OneOf(kInfWords, body)) {
    return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  }
  if (OneOf(kNanWords, s)) return std::numeric_limits<double>::quiet_NaN();

  // Collects the spelling that from_chars accepts: no underscores and no leading plus. `+1_000.5`
  // becomes `1000.5`.
  std::string clean;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') clean.push_back('-');
    ++i;
  }
  if (i < s.size() && s[i] == '_') return std::nullopt;  // digits come first
  std::size_t int_digits = 0, frac_digits = 0;
  bool point = false, exponent = false;
  for (; i < s.size() && (IsDecimal(s[i]) || s[i] == '_'); ++i) {
    if (s[i] == '_') continue;
    clean.push_back(s[i]);
    ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    point = true;
    clean.push_back('.');
    for (++i; i < s.size() && (IsDecimal(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') continue;
      clean.push_back(s[i]);
      ++frac_digits;
    }
  }
  // A point alone is not a number, nor is `.e5`.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    std::size_t exp_digits = 0;
    for (; i < s.size() && IsDecimal(s[i]); ++i, ++exp_digits) clean.push_back(s[i]);
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover characters reject the text, for example the underscore in `1e1_0`. So does a run of
  // digits with neither point nor exponent.
  if (i != s.size() || (!point && !exponent)) return std::nullopt;

  double value = 0;
  const char* begin = clean.data();
  const char* end = clean.data() + clean.size();
  const auto result = std::from_chars(begin, end, value);
  // from_chars leaves value untouched in this case, so without this branch `1e400` would come out
  // as 0.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the double range: overflow is infinite, underflow is zero.
    const bool tiny = clean.find("e-") != std::string::npos;
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return clean[0] == '-' ? -magnitude : magnitude;
  }
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

TypedScalar Typed(ScalarType type, std::string_view short_tag) {
  TypedScalar t;
  t.type = type;
  t.tag = std::string(short_tag);
  return t;
}

}  // namespace

// libyaml expands `!!int` to its full form, so Resolve shortens tags here before comparing them.
std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kStandardPrefix)) {
    return fmt::format("!!{}", tag.substr(kStandardPrefix.size()));
  }
  return std::string(tag);
}

TypedScalar ResolvePlain(std::string_view text) {
  if (OneOf(kNullWords, text)) return Typed(ScalarType::kNull, "!!null");
  if (OneOf(kTrueWords, text) || OneOf(kFalseWords, text)) {
    TypedScalar t = Typed(ScalarType::kBool, "!!bool");
    t.boolean = OneOf(kTrueWords, text);
    return t;
  }
  // Tests valid, not value: an integer too large for 64 bits keeps the type !!int and leaves
  // t.integer empty, and callers must check for that.
  if (const IntText i = ParseInteger(text); i.valid) {
    TypedScalar t = Typed(ScalarType::kInt, "!!int");
    t.integer = i.value;
    return t;
  }
  if (const auto f = ParseFloat(text)) {
    TypedScalar t = Typed(ScalarType::kFloat, "!!float");
    t.real = *f;
    return t;
  }
  return Typed(ScalarType::kStr, "!!str");
}

Result<TypedScalar> Resolve(const Node& scalar) {
  if (scalar.tag.empty()) {
    if (scalar.style == ScalarStyle::kPlain) return ResolvePlain(scalar.value);
    return Typed(ScalarType::kStr, "!!str");
  }
  const std::string tag = ShortTag(scalar.tag);
  if (tag == "!!str" || tag == "!") return Typed(ScalarType::kStr, "!!str");

  std::optional<ScalarType> wanted;
  if (tag == "!!null") wanted = ScalarType::kNull;
  if (tag == "!!bool") wanted = ScalarType::kBool;
  if (tag == "!!int") wanted = ScalarType::kInt;
  if (tag == "!!float") wanted = ScalarType::kFloat;
  if (!wanted) return Typed(ScalarType::kStr, tag);  // a tag we do not know: its text

  // The style is ignored from here on, so `!!int "12"` reads as the integer 12 although it is
  // quoted.
  TypedScalar t = ResolvePlain(scalar.value);
  // `!!float 3` is accepted and becomes 3.0. An integer without a value is not converted and fails
  // the type check below.
  if (*wanted == ScalarType::kFloat && t.type == ScalarType::kInt && t.integer) {
    t = Typed(ScalarType::kFloat, "!!float");
    // Reads the text a second time because t, which held the integer, has just been replaced.
    t.real = static_cast<double>(*ResolvePlain(scalar.value).integer);
  }
  if (t.type != *wanted) {
    return Fail(fmt::format("yaml: line {}: cannot decode {} `{}` as a {}", scalar.line, t.tag,
                            scalar.value, tag));
  }
  return t;
}

}  // namespace plumeter::yaml
