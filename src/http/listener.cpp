/*
 * Turns a host:port string into a listening TCP acceptor. OpenListener splits the address, settles
 * the port and then the host, and hands the endpoint to Bind, which opens, configures, binds and
 * listens. A step runs only if the one before it succeeded, and failures come back as error values
 * that name the step. An empty host means every local address and gets a second, IPv4-only
 * attempt.
 */
#include "http/listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <charconv>

#include "http/address.h"

namespace plumeter::http::internal {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// System messages in the conventional lower-case form ("address already in use").
std::string Describe(const error_code& ec) {
  std::string text = ec.message();
  // Both letters are checked so that a leading acronym keeps its case: "Address in use" becomes
  // "address in use", but "IO error" stays.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      std::islower(static_cast<unsigned char>(text[1])) != 0) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// An IPv6 address goes in brackets to keep its colons apart from the port, as in "[::1]:9052";
// with anyHost the text is just ":9052".
std::string EndpointText(const tcp::endpoint& ep, bool anyHost) {
  if (anyHost) return fmt::format(":{}", ep.port());
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

Result<std::uint16_t> ResolvePort(const asio::any_io_executor& executor, std::string_view address,
                                  const std::string& port) {
  if (!port.empty() && std::isdigit(static_cast<unsigned char>(port[0])) != 0) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Rejects numbers too large for unsigned, trailing characters as in "80x", and values above
    // 65535. Port 0 passes, and the system then picks a free port at bind.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return Fail(fmt::format("listen tcp: address {}: invalid port", address));
    }
    return static_cast<std::uint16_t>(value);
  }
  // A sign is refused here so that "-1" or "+80" is not looked up as a service name.
  if (port.empty() || port[0] == '-' || port[0] == '+') {
    return Fail(fmt::format("listen tcp: address {}: invalid port", address));
  }
  // A service name such as "http".
  tcp::resolver resolver(executor);
  error_code ec;
  const auto results = resolver.resolve("", port, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return Fail(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
  }
  return results.begin()->endpoint().port();
}

Result<tcp::endpoint> ResolveHost(const asio::any_io_executor& executor, const std::string& host,
                                  std::uint16_t port) {
  if (host.empty()) return tcp::endpoint(tcp::v6(), port);
  error_code ec;
  // A literal address needs no lookup. A failed parse only means that host is a name, and resolve
  // below sets ec afresh.
  if (const auto literal = asio::ip::make_address(host, ec); !ec)
    return tcp::endpoint(literal, port);
  tcp::resolver resolver(executor);
  const auto results = resolver.resolve(
      host, std::to_string(port), tcp::resolver::numeric_service | tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return Fail(fmt::format("listen tcp: lookup {}: {}", host, ec ? Describe(ec) : "no such host"));
  }
  // One address only, IPv4 first, as a name with both kinds usually means the same host.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

Status Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool anyHost) {
  // Closing on failure lets OpenListener call Bind again with the same acceptor, since open fails
  // on one that is already open.
  const auto fail = [&](std::string_view step, const error_code& ec) {
    error_code ignored;
    acceptor.close(ignored);
    return plumeter::Error(
        fmt::format("listen tcp {}: {}: {}", EndpointText(endpoint, anyHost), step, Describe(ec)));
  };
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return Fail(fail("socket", ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return Fail(fail("setsockopt", ec));
  // Has to come between open and bind: the option needs an open socket and must be settled before
  // the address is taken.
  if (anyHost) {
    // One socket for IPv6 and IPv4 alike.
    acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return Fail(fail("setsockopt", ec));
  }
  acceptor.bind(endpoint, ec);
  if (ec) return Fail(fail("bind", ec));
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return Fail(fail("listen", ec));
  return {};
}

}  // namespace

Result<tcp::acceptor> OpenListener(const asio::any_io_executor& executor,
                                   std::string_view address) {
  auto split = SplitHostPort(address);
  if (!split) return Fail(plumeter::Error::Wrap("listen tcp: ", split.error()));
  auto port = ResolvePort(executor, address, split->port);
  if (!port) return Fail(port.error());
  auto endpoint = ResolveHost(executor, split->host, port.value());
  if (!endpoint) return Fail(endpoint.error());

  const bool anyHost = split->host.empty();
  tcp::acceptor acceptor(executor);
  auto bound = Bind(acceptor, endpoint.value(), anyHost);
  if (!bound && anyHost) {
    // No IPv6 on this host: every IPv4 address instead.
    const tcp::endpoint v4(tcp::v4(), port.value());
    // If this fails too, bound still holds the first error, so the message describes the first
    // attempt in its ":9052" form.
    if (Bind(acceptor, v4, false)) bound = {};
  }
  if (!bound) return Fail(bound.error());
  return acceptor;
}

}  // namespace plumeter::http::internal
