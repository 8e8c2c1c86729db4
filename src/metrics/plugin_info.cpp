#include "metrics/plugin_info.h"

#include "config/flags.h"
#include "metrics/plugin_decoder.h"
#include "utils/heavy_work.h"

namespace plumeter::metrics {
namespace {

// About 150 plugins.
constexpr std::size_t kHeavyBodyBytes = 64 * 1024;

}  // namespace

Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri) {
  FetchOptions options;
  options.insecure = config::Insecure();
  return getPluginInfo(scrapeUri, options);
}

Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri,
                                          const FetchOptions& options) {
  if (scrapeUri.empty()) return Error("scrapeURI is not set");
  auto body = fetchBody(scrapeUri, options);
  if (!body) return body.error();
  // From here to the compressed answer a large list is CPU work holding megabytes; a small one
  // is done sooner than it could wait for a slot.
  if (body.value().size() >= kHeavyBodyBytes) utils::HeavyWorkGate::Enter();
  auto data = decodePlugins(std::move(body).value());
  if (!data) return Error::Wrap("failed to unmarshal JSON: ", data.error());
  return reportedPlugins(std::move(data).value());
}

}  // namespace plumeter::metrics
