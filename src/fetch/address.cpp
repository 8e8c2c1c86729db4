#include "fetch/address.h"

#include <fmt/format.h>

#include <boost/url.hpp>
#include <optional>

#include "utils/ascii.h"

namespace plumeter::fetch {
namespace {

// Every byte above 0x7F written as its percent escape, which RFC 3986 requires and the
// parser insists on.
std::string escapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// Checks a parsed absolute URI and gives the text for libcurl: a host name's percent escapes
// (only non-ASCII bytes may be escaped there) are decoded, so that libcurl converts the name
// to ASCII instead of looking up the escapes.
Result<std::string> checked(const boost::urls::url_view_base& u) {
  const auto scheme = u.scheme();
  if (!utils::EqualsFold(scheme, "http") && !utils::EqualsFold(scheme, "https")) {
    return Fail(fmt::format("unsupported protocol scheme \"{}\"", std::string_view(scheme)));
  }
  if (!u.has_authority() || u.encoded_host().empty()) return Fail("the address has no host");
  std::string text(u.buffer());
  if (u.host_type() != boost::urls::host_type::name) return text;
  const std::string_view host = u.encoded_host();
  if (host.find('%') == host.npos) return text;
  // The parser has checked that two hex digits follow every '%'.
  for (auto p = host.find('%'); p != host.npos; p = host.find('%', p + 3)) {
    if (boost::urls::grammar::hexdig_value(host[p + 1]) < 8) {
      return Fail("invalid escape in the host name");
    }
  }
  const auto at = static_cast<std::size_t>(host.data() - u.buffer().data());
  text.replace(at, host.size(), u.host_name());
  return text;
}

// User info is ASCII only: it is sent as written, in the credentials. It is what comes before
// the last '@' of the authority of a URI or of a network-path reference ("//host/...").
std::optional<Error> checkUserInfo(std::string_view uri) {
  std::string_view authority;
  if (uri.starts_with("//")) {
    authority = uri.substr(2);
  } else {
    const auto colon = uri.find(':');
    if (colon == uri.npos || uri.substr(colon + 1, 2) != "//") return std::nullopt;
    authority = uri.substr(colon + 3);
  }
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at == authority.npos) return std::nullopt;
  for (const char c : authority.substr(0, at)) {
    if (static_cast<unsigned char>(c) >= 0x80) return Error("invalid character in user info");
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> requestAddress(std::string_view uri) {
  if (auto err = checkUserInfo(uri)) return Fail(*err);
  const std::string escaped = escapeNonAscii(uri);
  const auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) {
    return Fail(fmt::format("the address is not an absolute URI: {}", parsed.error().message()));
  }
  return checked(*parsed);
}

Result<std::string> redirectAddress(std::string_view base, std::string_view location) {
  if (auto err = checkUserInfo(location)) return Fail(*err);
  // The base may hold a decoded international host name: escaped again for the parser.
  const std::string baseText = escapeNonAscii(base);
  const auto from = boost::urls::parse_uri(baseText);
  const std::string escaped = escapeNonAscii(location);
  const auto ref = boost::urls::parse_uri_reference(escaped);
  if (!from || !ref) {
    return Fail(fmt::format("redirect to an invalid address: {}",
                            (ref ? from.error() : ref.error()).message()));
  }
  boost::urls::url target;
  if (const auto r = boost::urls::resolve(*from, *ref, target); !r) {
    return Fail(fmt::format("redirect to an invalid address: {}", r.error().message()));
  }
  // The resolved target holds only the escapes the two texts held, so its host is checked
  // the same way.
  return checked(target);
}

}  // namespace plumeter::fetch
