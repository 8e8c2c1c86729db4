#include "metrics/json_rewrite.h"

#include <charconv>
#include <cstring>

namespace plumeter::metrics {
namespace {

// The code point of a \uXXXX escape starting at json[i], or -1.
long escapedCodePoint(std::string_view json, std::size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  // An unsigned number takes no sign, so only four hex digits reach the end.
  unsigned cp = 0;
  const char* digits = json.data() + i + 2;
  if (std::from_chars(digits, digits + 4, cp, 16).ptr != digits + 4) return -1;
  return cp;
}

bool isHigh(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLow(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t nextLoneSurrogateEscape(std::string_view json, std::size_t from) {
  // Escapes are found by their backslash; a backslash outside a string is a syntax error either
  // way, so strings need not be told from the rest.
  for (std::size_t i = from; i < json.size();) {
    const void* hit = std::memchr(json.data() + i, '\\', json.size() - i);
    if (!hit) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - json.data());
    const long cp = escapedCodePoint(json, i);
    if (cp < 0) {
      i += 2;  // another escape, "\\" included
    } else if (isHigh(cp) && isLow(escapedCodePoint(json, i + 6))) {
      i += 12;  // a pair
    } else if (isHigh(cp) || isLow(cp)) {
      return i;
    } else {
      i += 6;
    }
  }
  return std::string_view::npos;
}

std::string defuseHugeExponents(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) out += json[++i];
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    if (c != '-' && !isDigit(c)) {
      out += c;
      ++i;
      continue;
    }
    // A number: its mantissa, then an exponent whose significant digits are counted.
    std::size_t end = i + 1;
    while (end < json.size() && (isDigit(json[end]) || json[end] == '.')) ++end;
    std::size_t significant = 0;
    if (end < json.size() && (json[end] == 'e' || json[end] == 'E')) {
      ++end;
      if (end < json.size() && (json[end] == '+' || json[end] == '-')) ++end;
      while (end < json.size() && json[end] == '0') ++end;
      for (; end < json.size() && isDigit(json[end]); ++end) ++significant;
    }
    if (significant >= 10) {
      out += "1e999";
    } else {
      out.append(json, i, end - i);
    }
    i = end;
  }
  return out;
}

}  // namespace plumeter::metrics
