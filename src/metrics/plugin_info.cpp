#include "metrics/plugin_info.h"

#include <atomic>
#include <utility>

#include "config/flags.h"
#include "metrics/plugin_decoder.h"
#include "metrics/prefetched_answer.h"

namespace plumeter::metrics {

namespace {

std::atomic<std::size_t> lastAnswerBytes{0};

Result<std::vector<Plugin>> decoded(Result<std::string> body) {
  if (!body) return body.error();
  auto data = decodePlugins(std::move(body).value());
  if (!data) return Error::Wrap("failed to unmarshal JSON: ", data.error());
  return reportedPlugins(std::move(data).value());
}

Result<std::vector<Plugin>> scrapeDecoded(Result<std::string> body) {
  if (body) lastAnswerBytes.store(body->size(), std::memory_order_relaxed);
  return decoded(std::move(body));
}

}  // namespace

std::size_t lastScrapeAnswerBytes() { return lastAnswerBytes.load(std::memory_order_relaxed); }

FetchOptions scrapeFetchOptions() {
  FetchOptions options;
  options.insecure = config::Insecure();
  return options;
}

Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri) {
  if (scrapeUri.empty()) return Error("scrapeURI is not set");
  if (auto* prefetched = PrefetchScope::take(scrapeUri)) {
    return scrapeDecoded(prefetched->fetch.finish());
  }
  return scrapeDecoded(fetchBody(scrapeUri, scrapeFetchOptions()));
}

Result<std::vector<Plugin>> getPluginInfo(const std::string& scrapeUri,
                                          const FetchOptions& options) {
  if (scrapeUri.empty()) return Error("scrapeURI is not set");
  return decoded(fetchBody(scrapeUri, options));
}

}  // namespace plumeter::metrics
