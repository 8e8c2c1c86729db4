// Fetching and decoding the plugin list once. Safe from any thread: every call has its own
// client and records.
#pragma once

#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// The plugins to report, in the order of the answer. Fails with "scrapeURI is not set", the
// fetch's errors, or "failed to unmarshal JSON: ".
Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri,
                                          const fetch::FetchOptions& options);

// The whole decoded answer, input plugins and (when extended) the extra fields included, with
// the same errors as getPluginInfo; on a failed fetch `why` says what made it fail (None when
// the fetch succeeded or was not made).
Result<jsonData> fetchPluginList(const std::string& scrapeUri, const fetch::FetchOptions& options,
                                 bool extended, fetch::Failure& why);

}  // namespace plumeter::metrics
