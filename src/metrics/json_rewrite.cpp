#include "metrics/json_rewrite.h"

#include <cstring>

namespace plumeter::metrics {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of a \uXXXX escape starting at json[i], or -1.
long escapedCodePoint(std::string_view json, size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  long cp = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(json[k]);
    if (h < 0) return -1;
    cp = cp * 16 + h;
  }
  return cp;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether all of t is one JSON number; sets hasExponent and intDigits (digits before any
// fraction) on the way.
bool isJsonNumber(std::string_view t, bool& hasExponent, size_t& intDigits) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const size_t intStart = i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else {
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  intDigits = i - intStart;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  hasExponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    hasExponent = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  return i == t.size();
}

}  // namespace

std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view json) {
  std::optional<std::string> out;
  // In valid JSON every backslash opens an escape inside a string, so stepping from one to the
  // next keeps in step with the reader; in invalid JSON the rewrite keeps it invalid.
  size_t i = 0;
  while (i < json.size()) {
    const void* hit = std::memchr(json.data() + i, '\\', json.size() - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - json.data());
    const long cp = escapedCodePoint(json, i);
    if (cp < 0xD800 || cp > 0xDFFF) {
      i += cp < 0 ? 2 : 6;
      continue;
    }
    const long next = escapedCodePoint(json, i + 6);
    if (cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;  // a proper pair
      continue;
    }
    if (!out) out.emplace(json);
    out->replace(i + 2, 4, "FFFD");
    i += 6;
  }
  return out;
}

std::string replaceHugeNumbers(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (inString) {
      if (c == '\\' && i + 1 < json.size()) {
        out.append(json.substr(i, 2));
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '-' || isDigit(c)) {
      size_t j = i;
      while (j < json.size() && (isDigit(json[j]) || std::strchr("+-.eE", json[j]) != nullptr) &&
             json[j] != '\0') {
        ++j;
      }
      const std::string_view token = json.substr(i, j - i);
      bool hasExponent = false;
      size_t intDigits = 0;
      if (isJsonNumber(token, hasExponent, intDigits) && (hasExponent || intDigits > 20)) {
        out += "0.5";
      } else {
        out.append(token);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace plumeter::metrics
