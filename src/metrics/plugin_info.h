// Fetching and decoding the plugin list, in two steps: a scrape fetches (waiting on Fluentd)
// on its own thread and decodes as part of its CPU work. Safe from any thread: every call has its
// own client and records.
#pragma once

#include <string>

#include "fetch/fetch.h"
#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// One fetch of a plugin list, not yet decoded.
struct FetchedList {
  Result<std::string> body = Fail("not fetched");
  fetch::Failure why = fetch::Failure::None;  // what made the fetch fail (None when it did not)
  double seconds = 0;                         // how long the fetch took
};

// Fails with "scrapeURI is not set" (nothing is sent) or the fetch's errors.
FetchedList fetchPluginList(const std::string& scrapeUri, const fetch::FetchOptions& options);

// The whole decoded answer, input plugins and (when extended) the extra fields included: the
// fetch's error, or "failed to unmarshal JSON: ".
Result<jsonData> decodePluginList(const FetchedList& fetched, bool extended);

}  // namespace plumeter::metrics
