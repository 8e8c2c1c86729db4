/*
 * Makes the decisions of a fetch without doing any I/O: the caller connects, reads and waits, and
 * passes in what it got. begin builds the State; each round then derives an Endpoint and a Request
 * from state.address, passes over interim answers and gives the final header to onFinalHeader. If
 * that returns nullopt, prepareBodyRead and onBodyRead go around every body read until an Outcome
 * appears. settle turns the Outcome into the fetch's result, or stores the redirect's target in
 * state.address for another round.
 */
#include "metrics/fetch_steps.h"

#include <fmt/format.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

namespace plumeter::metrics::fetch {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;

// The tenth redirect in a row fails the fetch.
constexpr int kMaxRedirects = 9;

// 304 is left out, so it ends as BadStatus in onFinalHeader, as does a listed status that comes
// without a Location header.
bool isFollowedRedirect(unsigned status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// "gzip" and "x-gzip" are decoded; an answer without a coding (or "identity") is taken as it
// is; any other coding cannot be read. (Beast's parser has already trimmed the value.)
Result<bool> isGzip(std::string_view coding) {
  // A missing Content-Encoding header reads as an empty string and so ends here too.
  if (coding.empty() || beast::iequals(coding, "identity")) return false;
  if (beast::iequals(coding, "gzip") || beast::iequals(coding, "x-gzip")) return true;
  return Error(fmt::format("unsupported content coding \"{}\"", std::string(coding)));
}

}  // namespace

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
      // Checked after every digit, so the number cannot overflow however long the port is: it
      // never gets past 655359 before the return.
      if (port > 65535) return Error(fmt::format("invalid port \"{}\"", std::string(digits)));
    }
    e.port = static_cast<std::uint16_t>(port);
  }
  e.hostHeader = u.encoded_host_and_port();
  e.target = u.encoded_target();
  if (e.target.empty()) e.target = "/";
  if (u.has_userinfo()) {
    // user() and password() undo percent-escapes, so "a%40b" is sent as "a@b". A user without a
    // password still gets the colon.
    const std::string credentials = u.user() + ":" + u.password();
    // Beast's own base64 (it encodes WebSocket keys with it), so that credentials on a plain
    // http URI do not load OpenSSL.
    namespace base64 = beast::detail::base64;
    std::string encoded(base64::encoded_size(credentials.size()), '\0');
    // encode returns the number of characters written: the 3 bytes of "a:b" become 4, the 4 bytes
    // of "ab:c" become 8 with padding.
    encoded.resize(base64::encode(encoded.data(), credentials.data(), credentials.size()));
    e.authorization = "Basic " + encoded;
  }
  return e;
}

Result<State> begin(const std::string& uri, const FetchOptions& options) {
  auto parsed = urls::parse_uri(uri);
  if (!parsed) {
    // Boost.URL calls an address cut short "need more".
    const std::string why = parsed.error() == urls::grammar::error::need_more
                                ? std::string("it ends too early")
                                : parsed.error().message();
    return Error(fmt::format("failed to fetch data: invalid address \"{}\": {}", uri, why));
  }
  State state;
  // The parsed view points into uri; the assignment copies the text, so the State does not depend
  // on the caller's string.
  state.address = *parsed;
  state.insecure = options.insecure;
  state.limits.maxBodyBytes = options.maxBodyBytes;
  state.limits.maxBodyBytesInFlight = options.maxBodyBytesInFlight;
  state.limits.timeout = options.timeout;
  // Set once for the whole fetch: redirects use up the same time and do not start it again.
  state.limits.deadline = std::chrono::steady_clock::now() + options.timeout;
  return state;
}

Request requestFor(const Endpoint& ep) {
  Request req{http::verb::get, ep.target, 11};
  req.set(http::field::host, ep.hostHeader);
  req.set(http::field::accept, "*/*");
  // Offers only the coding that isGzip accepts besides an uncoded body.
  req.set(http::field::accept_encoding, "gzip");
  // Depends on the address alone: a relative redirect inherits the user info when settle resolves
  // it, an absolute one sends only what it carries itself.
  if (!ep.authorization.empty()) req.set(http::field::authorization, ep.authorization);
  return req;
}

bool isInterim(const Parser& parser) {
  const unsigned status = parser.get().result_int();
  // 101 counts as final because the connection leaves HTTP after it; onFinalHeader then makes it a
  // BadStatus.
  return status / 100 == 1 && status != 101;
}

std::optional<Outcome> onFinalHeader(const Parser& parser, BodySink& sink) {
  const auto& header = parser.get();
  const unsigned status = header.result_int();
  if (isFollowedRedirect(status) && header.count(http::field::location)) {
    return Redirected{std::string(header[http::field::location])};
  }
  // The body of an answer that failed is not read.
  if (status != 200) return BadStatus{status};

  const auto gzip = isGzip(header[http::field::content_encoding]);
  if (!gzip) return Failed{true, gzip.error().message()};
  // 0 stands for an unknown length (a chunked body, or one that runs to the close) as well as for
  // an empty body.
  const std::size_t announced = parser.content_length() ? *parser.content_length() : 0;
  if (auto err = sink.begin(announced, gzip.value())) return Failed{true, *err};
  // With "Content-Length: 0" the answer is complete at its header and no body read follows, so the
  // sink must be finished here.
  if (parser.is_done()) {
    if (auto err = sink.finish()) return Failed{true, *err};
    return Done{};
  }
  return std::nullopt;
}

// Needed before every read, not just the first: the parser lowers size as it fills the chunk, and
// onBodyRead counts from what is left.
void prepareBodyRead(Parser& parser, char* chunk, std::size_t size) {
  parser.get().body().data = chunk;
  parser.get().body().size = size;
}

std::optional<Outcome> onBodyRead(Parser& parser, beast::error_code ec, const char* chunk,
                                  std::size_t size, BodySink& sink, const BodyLimits& limits) {
  // The parser reports a full chunk this way; it only means that the next read needs a fresh one.
  if (ec == http::error::need_buffer) ec = {};
  // A TLS peer that closes without saying so ends a body that runs to the close.
  if (ec == boost::asio::ssl::error::stream_truncated && parser.need_eof()) parser.put_eof(ec);
  if (ec) return failure(true, ec, limits);
  // size is now the room left over: a chunk of 65536 with 61440 left holds 4096 new bytes.
  const std::size_t n = size - parser.get().body().size;
  if (auto err = sink.put(chunk, n)) return Failed{true, *err};
  // Asked only after the put, since the last read can bring data and the end of the body together.
  if (!parser.is_done()) return std::nullopt;
  if (auto err = sink.finish()) return Failed{true, *err};
  return Done{};
}

std::string timeLimitText(const BodyLimits& limits) {
  return fmt::format("the fetch ran past its time limit of {} ms", limits.timeout.count());
}

Failed failure(bool statusSeen, const beast::error_code& ec, const BodyLimits& limits) {
  // The limit named is the whole fetch's, not the time this step had left.
  if (ec == beast::error::timeout) return {statusSeen, timeLimitText(limits)};
  return {statusSeen, ec.message()};
}

Outcome connectFailure(const Endpoint& ep, const beast::error_code& ec, const BodyLimits& limits) {
  if (ec == beast::error::timeout) return Failed{false, timeLimitText(limits)};
  return Failed{false, fmt::format("connect to {}:{}: {}", ep.host, ep.port, ec.message())};
}

std::optional<Result<std::string>> settle(State& state, const Outcome& outcome, BodySink& sink) {
  if (const auto* f = std::get_if<Failed>(&outcome)) {
    return Error(fmt::format(
        "{}: {}", f->statusSeen ? "failed to read response body" : "failed to fetch data",
        f->reason));
  }
  if (const auto* s = std::get_if<BadStatus>(&outcome)) {
    return Error(fmt::format("unexpected status code: {}", s->status));
  }
  if (std::holds_alternative<Done>(outcome)) return sink.take();

  const auto& location = std::get<Redirected>(outcome).location;
  // redirects counts those already followed: the first nine find 0 to 8 here and go on, the tenth
  // finds 9.
  if (state.redirects == kMaxRedirects) {
    return Error(fmt::format("failed to fetch data: stopped after {} redirects", kMaxRedirects));
  }
  const auto reference = urls::parse_uri_reference(location);
  urls::url next;
  if (!reference || !urls::resolve(state.address, *reference, next)) {
    return Error(fmt::format("failed to fetch data: invalid redirect address \"{}\"", location));
  }
  // Replaced only after resolve has succeeded, since the old address is the base it reads.
  state.address = std::move(next);
  ++state.redirects;
  return std::nullopt;
}

Error unexpected(const std::exception& e) {
  return Error(fmt::format("failed to fetch data: {}", e.what()));
}

}  // namespace plumeter::metrics::fetch
