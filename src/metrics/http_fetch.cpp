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

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <variant>

#include "metrics/body_sink.h"
#include "metrics/deadline_socket.h"
#include "metrics/name_lookup.h"
#include "metrics/openssl_on_demand.h"

namespace plumeter::metrics {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The tenth redirect in a row fails the fetch.
constexpr int kMaxRedirects = 9;
// Reads of up to 64 KiB: a 383 KiB plugin list takes a handful of reads. A small one takes one
// read into buffers sized for it, which keeps them out of the allocator's slow paths (freeing a
// 64 KiB block makes it merge all its small free blocks).
constexpr std::size_t kMaxReadBytes = 64 * 1024;
constexpr std::size_t kMinReadBytes = 4 * 1024;
constexpr std::size_t kHeaderRoom = 1024;
// Far more than any monitor agent sends; a longer header is refused.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Where one request of the fetch goes.
struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets: for the lookup, SNI and the certificate check
  bool hostIsName = false;
  std::uint16_t port = 0;
  std::string hostHeader;     // host[:port] as the address writes it
  std::string target;         // path and query
  std::string authorization;  // from the address's user info, as HTTP clients do
};

Result<Endpoint> endpointOf(const urls::url_view& u) {
  Endpoint e;
  if (u.scheme_id() == urls::scheme::https) {
    e.tls = true;
  } else if (u.scheme_id() != urls::scheme::http) {
    return Error(fmt::format("unsupported protocol scheme \"{}\"", u.scheme()));
  }
  if (!u.has_authority() || u.encoded_host().empty()) return Error("no host in address");
  if (u.host_type() == urls::host_type::ipvfuture) return Error("unsupported host address");
  e.host = u.host_address();
  e.hostIsName = u.host_type() == urls::host_type::name;
  e.port = e.tls ? 443 : 80;
  if (u.has_port() && !u.port().empty()) {
    const auto digits = u.port();
    unsigned long port = 0;
    for (char c : digits) {
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return Error(fmt::format("invalid port \"{}\"", std::string(digits)));
    }
    e.port = static_cast<std::uint16_t>(port);
  }
  e.hostHeader = u.encoded_host_and_port();
  e.target = u.encoded_target();
  if (e.target.empty()) e.target = "/";
  if (u.has_userinfo()) {
    const std::string credentials = u.user() + ":" + u.password();
    // Beast's own base64 (it encodes WebSocket keys with it), so that credentials on a plain
    // http URI do not load OpenSSL.
    namespace base64 = beast::detail::base64;
    std::string encoded(base64::encoded_size(credentials.size()), '\0');
    encoded.resize(base64::encode(encoded.data(), credentials.data(), credentials.size()));
    e.authorization = "Basic " + encoded;
  }
  return e;
}

bool isFollowedRedirect(unsigned status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// How one request ended.
struct Failed {
  bool statusSeen;  // the final answer's status line had arrived
  std::string reason;
};
struct Redirected {
  std::string location;
};
struct BadStatus {
  unsigned status;
};
struct Done {};
using Outcome = std::variant<Failed, Redirected, BadStatus, Done>;

std::string timeLimitText(const BodyLimits& limits) {
  return fmt::format("the fetch ran past its time limit of {} ms", limits.timeout.count());
}

Failed failure(bool statusSeen, const beast::error_code& ec, const BodyLimits& limits) {
  if (ec == beast::error::timeout) return {statusSeen, timeLimitText(limits)};
  return {statusSeen, ec.message()};
}

// "gzip" and "x-gzip" are decoded; an answer without a coding (or "identity") is taken as it
// is; any other coding cannot be read. (Beast's parser has already trimmed the value.)
Result<bool> isGzip(std::string_view coding) {
  if (coding.empty() || beast::iequals(coding, "identity")) return false;
  if (beast::iequals(coding, "gzip") || beast::iequals(coding, "x-gzip")) return true;
  return Error(fmt::format("unsupported content coding \"{}\"", std::string(coding)));
}

// One request and its answer on a connected stream.
template <class Stream>
Outcome exchange(Stream& stream, const Endpoint& ep, BodySink& sink, const BodyLimits& limits) {
  beast::error_code ec;
  http::request<http::empty_body> req{http::verb::get, ep.target, 11};
  req.set(http::field::host, ep.hostHeader);
  req.set(http::field::accept, "*/*");
  req.set(http::field::accept_encoding, "gzip");
  // A client that never reuses a connection says so (RFC 9112, 9.6): the server then closes
  // after its answer instead of keeping the connection open for a request that never comes.
  req.set(http::field::connection, "close");
  if (!ep.authorization.empty()) req.set(http::field::authorization, ep.authorization);
  http::write(stream, req, ec);
  if (ec) return failure(false, ec, limits);

  // Beast reads no more than the buffer has room for: room for a whole read up front, or a
  // large body arrives in reads of a few hundred bytes. The last body tells how much room.
  const std::size_t readBytes =
      std::clamp(BodySink::LastBodySize() + kHeaderRoom, kMinReadBytes, kMaxReadBytes);
  beast::flat_buffer buffer;
  buffer.reserve(readBytes);
  for (;;) {
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the sink holds the body to its bound
    http::read_header(stream, buffer, parser, ec);
    if (ec) return failure(false, ec, limits);
    const unsigned status = parser.get().result_int();
    // An interim answer: the real one follows on the same connection.
    if (status / 100 == 1 && status != 101) continue;
    const auto& header = parser.get();
    if (isFollowedRedirect(status) && header.count(http::field::location)) {
      return Redirected{std::string(header[http::field::location])};
    }
    // The body of an answer that failed is not read.
    if (status != 200) return BadStatus{status};

    const auto gzip = isGzip(header[http::field::content_encoding]);
    if (!gzip) return Failed{true, gzip.error().message()};
    const std::size_t announced = parser.content_length() ? *parser.content_length() : 0;
    if (auto err = sink.begin(announced, gzip.value())) return Failed{true, *err};

    auto chunk = std::make_unique_for_overwrite<char[]>(readBytes);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.get();
      parser.get().body().size = readBytes;
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      // A TLS peer that closes without saying so ends a body that runs to the close.
      if (ec == ssl::error::stream_truncated && parser.need_eof()) parser.put_eof(ec);
      if (ec) return failure(true, ec, limits);
      const std::size_t n = readBytes - parser.get().body().size;
      if (auto err = sink.put(chunk.get(), n)) return Failed{true, *err};
    }
    if (auto err = sink.finish()) return Failed{true, *err};
    return Done{};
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
  const auto connectFailure = [&](const beast::error_code& ec) -> Outcome {
    if (ec == beast::error::timeout) return Failed{false, timeLimitText(limits)};
    return Failed{false, fmt::format("connect to {}:{}: {}", ep.host, ep.port, ec.message())};
  };
  if (!ep.tls) {
    DeadlineSocket socket(limits.deadline);
    if (auto ec = socket.Connect(addresses)) return connectFailure(ec);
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
  if (auto err = stream.next_layer().Connect(addresses)) return connectFailure(err);
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return Failed{false, tlsFailure(stream, ep, ec, limits)};
  return exchange(stream, ep, sink, limits);
}

}  // namespace

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options) {
  BodyLimits limits;
  limits.maxBodyBytes = options.maxBodyBytes;
  limits.maxBodyBytesInFlight = options.maxBodyBytesInFlight;
  limits.timeout = options.timeout;
  limits.deadline = Clock::now() + options.timeout;

  try {
    auto parsed = urls::parse_uri(uri);
    if (!parsed) {
      // Boost.URL calls an address cut short "need more".
      const std::string why = parsed.error() == urls::grammar::error::need_more
                                  ? std::string("it ends too early")
                                  : parsed.error().message();
      return Error(fmt::format("failed to fetch data: invalid address \"{}\": {}", uri, why));
    }
    urls::url address = *parsed;
    for (int redirects = 0;; ++redirects) {
      const auto ep = endpointOf(address);
      if (!ep) return Error::Wrap("failed to fetch data: ", ep.error());
      const auto addresses = lookUp(ep->host, ep->port, limits.deadline);
      if (!addresses) return Error::Wrap("failed to fetch data: ", addresses.error());

      BodySink sink(limits);
      Outcome outcome = request(ep.value(), addresses.value(), options.insecure, sink, limits);
      if (auto* f = std::get_if<Failed>(&outcome)) {
        return Error(fmt::format(
            "{}: {}", f->statusSeen ? "failed to read response body" : "failed to fetch data",
            f->reason));
      }
      if (auto* s = std::get_if<BadStatus>(&outcome)) {
        return Error(fmt::format("unexpected status code: {}", s->status));
      }
      if (std::holds_alternative<Done>(outcome)) return sink.take();

      const auto& location = std::get<Redirected>(outcome).location;
      if (redirects == kMaxRedirects) {
        return Error(
            fmt::format("failed to fetch data: stopped after {} redirects", kMaxRedirects));
      }
      const auto reference = urls::parse_uri_reference(location);
      urls::url next;
      if (!reference || !urls::resolve(address, *reference, next)) {
        return Error(
            fmt::format("failed to fetch data: invalid redirect address \"{}\"", location));
      }
      address = std::move(next);
    }
  } catch (const std::exception& e) {  // out of memory, or a thread that cannot start
    return Error(fmt::format("failed to fetch data: {}", e.what()));
  }
}

}  // namespace plumeter::metrics
