// The fetch is Beast's HTTP/1.1 client over a socket of its own, with OpenSSL for https
// (loaded at the first https fetch, openssl_on_demand.h).
// It runs on the calling thread, waiting on its socket until the fetch's deadline
// (deadline_socket.h); only a host name lookup, which cannot be interrupted, waits on a thread
// of its own (name_lookup.h).
#include "metrics/http_fetch.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <memory>

#include "metrics/body_sink.h"
#include "metrics/deadline_socket.h"
#include "metrics/fetch_steps.h"
#include "metrics/name_lookup.h"
#include "metrics/openssl_on_demand.h"

namespace plumeter::metrics {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace fetch;

// One request and its answer on a connected stream.
template <class Stream>
Outcome exchange(Stream& stream, const Endpoint& ep, BodySink& sink, const BodyLimits& limits) {
  beast::error_code ec;
  http::write(stream, requestFor(ep), ec);
  if (ec) return failure(false, ec, limits);

  // Beast reads no more than the buffer has room for: room for a whole read up front, or a
  // large body arrives in reads of a few hundred bytes.
  beast::flat_buffer buffer;
  buffer.reserve(kReadBytes);
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the sink holds the body to its bound
    http::read_header(stream, buffer, parser, ec);
    if (ec) return failure(false, ec, limits);
    if (isInterim(parser)) continue;
    if (auto outcome = onFinalHeader(parser, sink)) return *outcome;

    auto chunk = std::make_unique_for_overwrite<char[]>(kReadBytes);
    for (;;) {
      prepareBodyRead(parser, chunk.get(), kReadBytes);
      http::read(stream, buffer, parser, ec);
      if (auto outcome = onBodyRead(parser, ec, chunk.get(), kReadBytes, sink, limits)) {
        return *outcome;
      }
    }
  }
}

std::string tlsFailure(ssl::stream<DeadlineSocket>& stream, const Endpoint& ep,
                       const beast::error_code& ec, const BodyLimits& limits) {
  if (ec == beast::error::timeout) return timeLimitText(limits);
  std::string text = fmt::format("TLS handshake with {}: {}", ep.host, ec.message());
  // The reason a certificate was refused says more than "certificate verify failed".
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) text += fmt::format(": {}", X509_verify_cert_error_string(verify));
  return text;
}

Outcome request(const Endpoint& ep, const std::vector<tcp::endpoint>& addresses, bool insecure,
                BodySink& sink, const BodyLimits& limits) {
  if (!ep.tls) {
    DeadlineSocket socket(limits.deadline);
    if (auto ec = socket.Connect(addresses)) return connectFailure(ep, ec, limits);
    return exchange(socket, ep, sink, limits);
  }

  if (auto error = LoadOpenSSL()) return Failed{false, "TLS set-up: " + error->message()};
  // A TLS context of this fetch's own, with the library's defaults and the system's roots.
  beast::error_code ec;
  ssl::context context(ssl::context::tls_client);
  if (insecure) {
    context.set_verify_mode(ssl::verify_none);
  } else {
    context.set_default_verify_paths(ec);
    if (ec) return Failed{false, "TLS set-up: " + ec.message()};
    context.set_verify_mode(ssl::verify_peer);
  }
  ssl::stream<DeadlineSocket> stream(limits.deadline, context);
  if (!insecure) {
    // OpenSSL checks the name (or address) during the chain check, so a mismatch is reported
    // as such ("hostname mismatch") rather than as an unspecified failure.
    X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = ep.hostIsName ? X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), 0)
                                    : X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str());
    if (named != 1) return Failed{false, "TLS set-up: cannot set the name to check"};
  }
  // Server name indication carries names only, never addresses.
  if (ep.hostIsName && !SSL_set_tlsext_host_name(stream.native_handle(), ep.host.c_str())) {
    return Failed{false, "TLS set-up: cannot set the server name"};
  }
  if (auto err = stream.next_layer().Connect(addresses)) return connectFailure(ep, err, limits);
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return Failed{false, tlsFailure(stream, ep, ec, limits)};
  return exchange(stream, ep, sink, limits);
}

}  // namespace

Result<std::string> continueFetch(fetch::State& state) {
  try {
    for (;;) {
      const auto ep = endpointOf(state.address);
      if (!ep) return Error::Wrap("failed to fetch data: ", ep.error());
      const auto addresses = lookUp(ep->host, ep->port, state.limits.deadline);
      if (!addresses) return Error::Wrap("failed to fetch data: ", addresses.error());

      BodySink sink(state.limits);
      const Outcome outcome =
          request(ep.value(), addresses.value(), state.insecure, sink, state.limits);
      if (auto result = settle(state, outcome, sink)) return std::move(*result);
    }
  } catch (const std::exception& e) {  // out of memory, or a thread that cannot start
    return unexpected(e);
  }
}

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options) {
  try {
    auto state = fetch::begin(uri, options);
    if (!state) return state.error();
    return continueFetch(state.value());
  } catch (const std::exception& e) {
    return unexpected(e);
  }
}

}  // namespace plumeter::metrics
