/*
 * Cuts an address at its last colon, after checking that this colon can be the separator: it must
 * directly follow the closing bracket, or leave a bare host without colons. Every refusal quotes
 * the whole address.
 */
#include "http/address.h"

namespace plumeter::http {
namespace {
plumeter::Error AddressError(std::string_view address, std::string_view why) {
  return plumeter::Error(fmt::format("address {}: {}", address, why));
}
}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail(AddressError(address, "missing port in address"));

  std::string_view host;
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos)
      return Fail(AddressError(address, "missing ']' in address"));
    // In "[::1]" the last colon is inside the brackets, so the missing port is noticed here; this
    // also keeps address[close + 1] below in range.
    if (close + 1 == address.size()) return Fail(AddressError(address, "missing port in address"));
    if (close + 1 != colon) {
      // Either "[h]x:p" or "[h]:p:q".
      return Fail(AddressError(address, address[close + 1] == ':' ? "too many colons in address"
                                                                  : "missing port in address"));
    }
    host = address.substr(1, close - 1);
    if (address.find('[', 1) != std::string_view::npos) {
      return Fail(AddressError(address, "unexpected '[' in address"));
    }
  } else {
    host = address.substr(0, colon);
    // "::1:9052" is cut at index 3, leaving "::1", whose own colons make it refused.
    if (host.find(':') != std::string_view::npos) {
      return Fail(AddressError(address, "too many colons in address"));
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return Fail(AddressError(address, "unexpected bracket in address"));
    }
  }
  // Starting at the colon skips the bracket that closes the host: in "[::1]:9052" the search
  // begins at index 5.
  if (address.find(']', colon) != std::string_view::npos) {
    return Fail(AddressError(address, "unexpected ']' in address"));
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace plumeter::http
