#include "http/target.h"

#include <cctype>

namespace plumeter::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URI scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":".
size_t SchemeLength(std::string_view s) {
  if (s.empty() || std::isalpha(static_cast<unsigned char>(s[0])) == 0) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i;
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

Result<ParsedTarget> SplitPathAndQuery(std::string_view rest) {
  std::string_view rawPath = rest;
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  auto path = PercentDecode(rawPath);
  if (!path) return Fail(path.error());
  return ParsedTarget{std::move(path).value(), std::string(query)};
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const bool complete = i + 2 < text.size();
    const int hi = complete ? HexValue(text[i + 1]) : -1;
    const int lo = complete ? HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return Fail(fmt::format("invalid URL escape \"{}\"", text.substr(i, 3)));
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<ParsedTarget> ParseTarget(std::string_view target, std::string_view method) {
  if (target.starts_with('/')) return SplitPathAndQuery(target);
  if (method == "CONNECT") {
    // Authority form: nothing to route by, so no path.
    if (target.find('/') == std::string_view::npos) return ParsedTarget{};
  }
  if (const size_t scheme = SchemeLength(target); scheme > 0) {
    std::string_view rest = target.substr(scheme + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const size_t pathStart = rest.find_first_of("/?");
      rest = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
      if (rest.starts_with('?')) {
        // "http://host?q": an empty path with a query.
        return ParsedTarget{"", std::string(rest.substr(1))};
      }
      return SplitPathAndQuery(rest);
    }
  }
  return Fail(fmt::format("invalid URI for request: \"{}\"", target));
}

}  // namespace plumeter::http
