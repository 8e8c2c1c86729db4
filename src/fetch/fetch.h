// One HTTP GET of the monitor agent's plugin list, with the failure stages the scrape reports.
// Every call builds and releases its own client; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/byte_budget.h"
#include "utils/error.h"

namespace plumeter::fetch {

// Well inside the 10 s a Prometheus server waits for a scrape by default, so a hung Fluentd
// costs the fluentd_info samples of that scrape and not the whole scrape.
inline constexpr std::chrono::milliseconds kFetchTimeout{5000};

// The largest body, after gzip decoding, that a fetch keeps in memory. A 10,000-plugin answer
// with every configuration object is about 4 MiB.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

// The tenth redirect in a row fails the fetch.
inline constexpr int kMaxRedirects = 9;

struct FetchOptions {
  bool insecure = false;                              // no certificate chain or host name check
  std::chrono::milliseconds timeout = kFetchTimeout;  // the whole fetch, name lookup to last byte
  std::size_t maxBodyBytes = kMaxBodyBytes;
  // What all fetches in flight hold together: past it a fetch fails rather than letting many
  // concurrent scrapes of a huge answer grow the daemon without bound. None when null.
  utils::ByteBudget* bodyBytesInFlight = nullptr;
};

// What made a fetch fail, as far as the fetch can tell: the stage of its error text and, within
// "failed to fetch data", libcurl's result.
enum class Failure : std::uint8_t {
  None,
  Address,    // the address is refused: nothing was sent
  Dns,        // the host name did not resolve
  Connect,    // no connection, or the answer's head broke off or made no sense
  Tls,        // the TLS handshake or the certificate check failed
  Timeout,    // the time limit ran out, at any stage
  Redirects,  // too many redirects, or one to an address that is refused
  TooLarge,   // the head or the body is over a bound
  Status,     // the final status is not 200
  Body,       // the body broke off or its gzip is bad
};

// GET uri over a fresh connection (none is kept), without proxy, over HTTP/1.1, asking for
// gzip and decoding it, following 301, 302, 303, 307 and 308 at most 9 times, http and https
// only (requestAddress in address.h says which addresses are refused before anything is sent).
// Certificates are checked against the system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when
// set. The errors:
//   "failed to fetch data: <client error>"        no complete head of a final answer, or the
//                                                 time limit ran out (whatever was being read)
//   "unexpected status code: <code>"             final status not 200; the body is not read
//   "failed to read response body: <reason>"     body broke off, bad gzip, or over a bound
Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options);

// The same, and on failure `why` says what made it fail (None on success).
Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options, Failure& why);

}  // namespace plumeter::fetch
