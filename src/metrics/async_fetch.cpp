#include "metrics/async_fetch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include "metrics/body_sink.h"
#include "metrics/fetch_steps.h"
#include "metrics/name_lookup.h"

namespace plumeter::metrics {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace fetch;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
// Scrapes fetch here while the answers are small (a 10-plugin list is 3 KiB), and many may be
// in flight on one thread: smaller reads than the blocking fetch's keep that memory small.
constexpr std::size_t kAsyncReadBytes = 8 * 1024;

// One request and its answer over a fresh connection, as the blocking fetch's exchange.
net::awaitable<Outcome> request(const Endpoint& ep, const std::vector<net::ip::tcp::endpoint>& to,
                                BodySink& sink, const BodyLimits& limits) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  // One deadline for every step from the connect to the last byte.
  stream.expires_at(limits.deadline);
  if (auto [ec, ignored] = co_await stream.async_connect(to, kNoThrow); ec) {
    co_return connectFailure(ep, ec, limits);
  }
  const Request req = requestFor(ep);
  if (auto [ec, ignored] = co_await http::async_write(stream, req, kNoThrow); ec) {
    co_return failure(false, ec, limits);
  }

  beast::flat_buffer buffer;
  buffer.reserve(kAsyncReadBytes);
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the sink holds the body to its bound
    if (auto [ec, ignored] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
        ec) {
      co_return failure(false, ec, limits);
    }
    if (isInterim(parser)) continue;
    if (auto outcome = onFinalHeader(parser, sink)) co_return *outcome;

    auto chunk = std::make_unique_for_overwrite<char[]>(kAsyncReadBytes);
    for (;;) {
      prepareBodyRead(parser, chunk.get(), kAsyncReadBytes);
      auto [ec, ignored] = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (auto outcome = onBodyRead(parser, ec, chunk.get(), kAsyncReadBytes, sink, limits)) {
        co_return *outcome;
      }
    }
  }
}

AsyncFetch ended(Result<std::string> result) { return {std::move(result), nullptr}; }

}  // namespace

Result<std::string> AsyncFetch::finish() {
  if (result) return std::move(*result);
  if (rest) return rest();
  return Error("failed to fetch data: the fetch did not run");
}

net::awaitable<AsyncFetch> fetchBodyAsync(std::string uri, FetchOptions options) {
  try {
    auto begun = fetch::begin(uri, options);
    if (!begun) co_return ended(begun.error());
    auto state = std::make_shared<State>(std::move(begun).value());
    for (;;) {
      const auto ep = endpointOf(state->address);
      if (!ep) co_return ended(Error::Wrap("failed to fetch data: ", ep.error()));
      if (ep->tls || ep->hostIsName) {
        co_return AsyncFetch{std::nullopt, [state] { return continueFetch(*state); }};
      }
      // An address in the URI: no lookup, no thread.
      const auto addresses = lookUp(ep->host, ep->port, state->limits.deadline);
      if (!addresses) co_return ended(Error::Wrap("failed to fetch data: ", addresses.error()));

      BodySink sink(state->limits);
      const Outcome outcome = co_await request(ep.value(), addresses.value(), sink, state->limits);
      if (auto result = settle(*state, outcome, sink)) co_return ended(std::move(*result));
    }
  } catch (const std::exception& e) {  // out of memory
    co_return ended(unexpected(e));
  }
}

}  // namespace plumeter::metrics
