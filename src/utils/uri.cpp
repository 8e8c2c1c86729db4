#include "utils/uri.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <string>

#include "utils/quote.h"

namespace plumeter::utils {
namespace {

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ":", or nothing when the text does not start with one.
std::optional<std::string_view> SchemeOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return std::nullopt;
  return scheme;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may appear somewhere in a URI (RFC 3986 unreserved, reserved and "%").
bool IsURIChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The library only says that the text does not match the grammar; find out what is wrong
// so that the operator sees the reason.
std::string Diagnose(std::string_view text) {
  if (text.empty()) return "empty URI";
  const auto scheme = SchemeOf(text);
  if (!scheme && !text.starts_with('/')) return "missing scheme or leading \"/\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsURIChar(c)) {
      return fmt::format("invalid character {} at offset {}", Quote(text.substr(i, 1)), i);
    }
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) {
      return fmt::format("invalid percent-encoding at offset {}", i);
    }
  }
  const std::string_view rest = scheme ? text.substr(scheme->size() + 1) : text;
  if (scheme && rest.starts_with("//")) return "invalid authority (user information, host or port)";
  return "malformed URI";
}

}  // namespace

Status ValidateURI(std::string_view text) {
  std::string scheme;
  if (text.starts_with('/')) {
    if (!boost::urls::parse_origin_form(text)) {
      return Fail(fmt::format("invalid URI format: {}", Diagnose(text)));
    }
  } else {
    auto parsed = boost::urls::parse_uri(text);
    // Boost 1.81 reads "http://host:port/" as an empty port followed by the path "port/";
    // after an authority the path must be empty or start with "/".
    const bool strayPath = parsed && parsed->has_authority() && !parsed->encoded_path().empty() &&
                           !parsed->encoded_path().starts_with('/');
    if (!parsed || strayPath) {
      return Fail(fmt::format("invalid URI format: {}", Diagnose(text)));
    }
    scheme = std::string(parsed->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (scheme == "http" || scheme == "https") return {};
  return Fail(fmt::format("unsupported scheme: {}", scheme));
}

}  // namespace plumeter::utils
