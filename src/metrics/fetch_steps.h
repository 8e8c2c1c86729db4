// The steps of a fetch that do not depend on how it waits: where a request goes, what an
// answer's header and body reads mean, and where the fetch goes next. Shared by the blocking
// fetch (http_fetch.cpp) and the one that waits without a thread (async_fetch.cpp).
#pragma once

#include <boost/beast/http.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "metrics/body_sink.h"
#include "metrics/http_fetch.h"
#include "utils/error.h"

namespace plumeter::metrics::fetch {

// Reads of up to 64 KiB: a 383 KiB plugin list takes a handful of reads.
inline constexpr std::size_t kReadBytes = 64 * 1024;
// Far more than any monitor agent sends; a longer header is refused.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;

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

Result<Endpoint> endpointOf(const boost::urls::url_view& u);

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

// The fetch between two requests: where the next one goes and what it may still use.
struct State {
  boost::urls::url address;
  int redirects = 0;
  BodyLimits limits;
  bool insecure = false;
};

// Parses the address and sets the limits; the error is the fetch's own.
Result<State> begin(const std::string& uri, const FetchOptions& options);

using Request = boost::beast::http::request<boost::beast::http::empty_body>;
using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

Request requestFor(const Endpoint& ep);

// A status line of 1xx other than 101: the real answer follows on the same connection.
bool isInterim(const Parser& parser);

// What the final answer's header decides; nullopt: the body follows (the sink has begun).
std::optional<Outcome> onFinalHeader(const Parser& parser, BodySink& sink);

// Points the parser's body at a chunk of size bytes before a read of the body.
void prepareBodyRead(Parser& parser, char* chunk, std::size_t size);

// After a read of the body into chunk (size bytes): nullopt while more is to come, else how
// the request ended.
std::optional<Outcome> onBodyRead(Parser& parser, boost::beast::error_code ec, const char* chunk,
                                  std::size_t size, BodySink& sink, const BodyLimits& limits);

Failed failure(bool statusSeen, const boost::beast::error_code& ec, const BodyLimits& limits);
Outcome connectFailure(const Endpoint& ep, const boost::beast::error_code& ec,
                       const BodyLimits& limits);
std::string timeLimitText(const BodyLimits& limits);

// What a request's outcome means for the whole fetch: its result, or nullopt when a redirect
// is followed (state.address is then the next address).
std::optional<Result<std::string>> settle(State& state, const Outcome& outcome, BodySink& sink);

// The error of a fetch that failed outside its requests (out of memory, a thread that cannot
// start).
Error unexpected(const std::exception& e);

}  // namespace plumeter::metrics::fetch
