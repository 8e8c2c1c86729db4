// Fetching and decoding the plugin list once. Safe from any thread: every call has its own
// client and records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metrics/http_fetch.h"
#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// The size of the plugin list the last scrape fetched (0 before the first): what the next is
// likely to be.
std::size_t lastScrapeAnswerBytes();

// The options of a scrape's fetch: certificate checks as --insecure says.
FetchOptions scrapeFetchOptions();

// The plugins to report, in the order of the answer, with certificate checks as --insecure
// says, or the answer this thread's PrefetchScope holds for the address
// (prefetched_answer.h). Fails with "scrapeURI is not set", the fetch's errors, or "failed to
// unmarshal JSON: ".
Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri);

// The same with explicit fetch options.
Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri,
                                          const FetchOptions& options);

}  // namespace plumeter::metrics
