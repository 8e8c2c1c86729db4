/*
 * Normalises paths and makes text fit for a URL, a header value or HTML. For a redirect the
 * helpers work in layers: CleanPath takes the decoded path, EscapePath turns the result into URL
 * text, and the last two prepare that text for the Location header and the HTML body.
 */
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
  // The segments no longer show a trailing slash, so it is read from the input: "/a/./b/../c/"
  // leaves a and c and gives "/a/c/", while "/a/.." leaves nothing and gives "/".
  if (clean.empty() || path.ends_with('/')) clean.push_back('/');
  return clean;
}

// Expects a decoded path: "%" becomes "%25", so a second pass would change the text.
std::string EscapePath(std::string_view path) { return urls::encode(path, kPathChars); }

// Not Boost.URL's encode: that one always escapes "%", which a Location value keeps.
std::string HexEscapeNonAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative and index outside kHex; 0xC3 gives
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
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
