/*
 * Times one fetch of the plugin list and decodes its body in a separate call, passing failures
 * along as a Result.
 */
#include "metrics/plugin_info.h"

#include <chrono>

#include "metrics/plugin_decoder.h"

namespace plumeter::metrics {

FetchedList fetchPluginList(const std::string& scrapeUri, const fetch::FetchOptions& options) {
  FetchedList out;
  if (scrapeUri.empty()) {
    // why stays None and seconds stays 0 here, so only body shows this failure.
    out.body = Fail("scrapeURI is not set");
    return out;
  }
  // The steady clock ignores changes to the system time, so seconds cannot come out negative; a
  // fetch that returns an error is timed too.
  const auto start = std::chrono::steady_clock::now();
  out.body = fetch::fetchBody(scrapeUri, options, out.why);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

Result<jsonData> decodePluginList(const FetchedList& fetched, bool extended) {
  // A fetch error passes on without the JSON prefix, which marks decode failures only.
  if (!fetched.body) return Fail(fetched.body.error());
  auto data = decodePlugins(fetched.body.value(), extended);
  if (!data) return Fail(Error::Wrap("failed to unmarshal JSON: ", data.error()));
  return data;
}

}  // namespace plumeter::metrics
