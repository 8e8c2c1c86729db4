/*
 * Converts an option's text to the type of its storage and writes it there. StoreValue picks the
 * conversion from the pointer type the variant holds, and Put either passes the error on or stores
 * the result, so a failed parse leaves the old value in place. Integers go through a strict
 * decimal grammar before strtod_l sees them, because strtod_l alone would also take leading
 * blanks, hexadecimal and trailing text.
 */
#include "cli/values.h"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "utils/ascii.h"
#include "utils/duration.h"
#include "utils/quote.h"

namespace plumeter::cli {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool IsDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t intStart = i;
  i = SkipDigits(s, i);
  // Digits on either side of the point are enough: "5." and ".5" pass, "." alone does not.
  bool digits = i > intStart;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fracStart = ++i;
    i = SkipDigits(s, i);
    digits = digits || i > fracStart;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expStart = i;
    i = SkipDigits(s, i);
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (i == expStart) return false;
  }
  return i == s.size();
}

// Tested ahead of the grammar, which would refuse these words too, so that they get their own
// message.
bool IsInfinityOrNaN(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return utils::EqualsFold(s, "inf") || utils::EqualsFold(s, "infinity") ||
         utils::EqualsFold(s, "nan");
}

// strtod honours the process locale's decimal point; numbers on the command line always use
// ".", so parse in the C locale.
double ParseDecimalC(const std::string& text, bool& outOfRange) {
  // Created on the first call and kept for the life of the process, so later calls reuse it.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l sets errno only on a range error and does not reset it, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  const double v = strtod_l(text.c_str(), nullptr, cLocale);
  outOfRange = errno == ERANGE;
  return v;
}

// Fractions are cut toward zero and exponents are applied: "1.9" gives 1, "-1.9" gives -1 and
// "1e3" gives 1000.
Result<std::int64_t> ParseInt64(std::string_view text) {
  if (IsInfinityOrNaN(text)) {
    return Fail(fmt::format("number {} is not finite", utils::Quote(text)));
  }
  if (!IsDecimalNumber(text)) {
    return Fail(fmt::format("expected a number but got {}", utils::Quote(text)));
  }
  bool outOfRange = false;
  const double v = ParseDecimalC(std::string(text), outOfRange);
  // Underflow (ERANGE with a tiny result) truncates to zero like any other fraction.
  const double truncated = std::trunc(v);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63, exact as a double
  // The bounds are uneven because -2^63 fits in 64 bits and 2^63 does not. They must be tested
  // before the cast, which is undefined for a value that does not fit.
  if ((outOfRange && std::fabs(v) >= 1) || !std::isfinite(v) || truncated >= kLimit ||
      truncated < -kLimit) {
    return Fail(fmt::format("number {} is out of range for a 64-bit integer", utils::Quote(text)));
  }
  return static_cast<std::int64_t>(truncated);
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return Fail(fmt::format("expected true or false but got {}", utils::Quote(text)));
}

// Writes a parsed value into the option's storage, if it has any.
template <class T>
Status Put(T* target, Result<T> value) {
  // The error is returned before the null test, so text for an option without storage is still
  // checked.
  if (!value) return Fail(std::move(value).error());
  if (target != nullptr) *target = std::move(*value);
  return {};
}

}  // namespace

Status StoreValue(const FlagSpec& flag, std::string_view text) {
  if (auto* s = std::get_if<std::string*>(&flag.storage)) {
    return Put<std::string>(*s, std::string(text));
  }
  if (auto* b = std::get_if<bool*>(&flag.storage)) return Put(*b, ParseBool(text));
  if (auto* d = std::get_if<std::chrono::nanoseconds*>(&flag.storage)) {
    return Put(*d, utils::ParseDuration(text));
  }
  // The three other kinds have returned by now, so std::get finds the integer pointer and cannot
  // throw.
  return Put(std::get<std::int64_t*>(flag.storage), ParseInt64(text));
}

}  // namespace plumeter::cli
