#include "http/path.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <vector>

namespace plumeter::http {
namespace {
namespace urls = boost::urls;

// What stays as it is in an escaped path: the unreserved characters and the few
// sub-delimiters and separators that browsers leave alone in a path.
constexpr urls::grammar::lut_chars kPathChars = urls::unreserved_chars + "$&+,/:;=@";
// Printable ASCII stays, everything else (controls, DEL, bytes above 0x7F) is escaped.
constexpr urls::grammar::lut_chars kPrintableAscii = [](char c) { return c >= 0x20 && c < 0x7F; };

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string clean;
  clean.reserve(path.size() + 1);
  for (const auto segment : segments) {
    clean.push_back('/');
    clean.append(segment);
  }
  if (clean.empty() || path.ends_with('/')) clean.push_back('/');
  return clean;
}

std::string EscapePath(std::string_view path) { return urls::encode(path, kPathChars); }

std::string HexEscapeNonAscii(std::string_view text) { return urls::encode(text, kPrintableAscii); }

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace plumeter::http
