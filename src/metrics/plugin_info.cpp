#include "metrics/plugin_info.h"

#include <utility>

#include "metrics/plugin_decoder.h"

namespace plumeter::metrics {

Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri,
                                          const fetch::FetchOptions& options) {
  fetch::Failure why = fetch::Failure::None;
  auto data = fetchPluginList(scrapeUri, options, /*extended=*/false, why);
  if (!data) return Fail(data.error());
  return reportedPlugins(std::move(data).value());
}

Result<jsonData> fetchPluginList(const std::string& scrapeUri, const fetch::FetchOptions& options,
                                 bool extended, fetch::Failure& why) {
  why = fetch::Failure::None;
  if (scrapeUri.empty()) return Fail("scrapeURI is not set");
  auto body = fetch::fetchBody(scrapeUri, options, why);
  if (!body) return Fail(body.error());
  auto data = decodePlugins(body.value(), extended);
  if (!data) return Fail(Error::Wrap("failed to unmarshal JSON: ", data.error()));
  return data;
}

}  // namespace plumeter::metrics
