// The fetch of fetchBody (http_fetch.h) started on an I/O thread: it waits for the monitor
// agent without holding a thread, for as long as it needs nothing that blocks. A host name
// to look up or a TLS connection leaves the rest to a thread that may block.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "metrics/http_fetch.h"
#include "utils/error.h"

namespace plumeter::metrics {

struct AsyncFetch {
  // Set when the fetch ended: the body, or fetchBody's error for it.
  std::optional<Result<std::string>> result;
  // Otherwise the blocking rest of the fetch, with what is left of its time limit.
  std::function<Result<std::string>()> rest;

  // The body or error, running the blocking rest if there is one.
  Result<std::string> finish();
};

// Runs on the calling coroutine's executor; every error is fetchBody's for the same answer.
boost::asio::awaitable<AsyncFetch> fetchBodyAsync(std::string uri, FetchOptions options);

}  // namespace plumeter::metrics
