// The fluentd_info family: retry count and buffer figures of every Fluentd plugin outside the
// input category, fetched afresh on every scrape. Holds no mutable state; Collect may run in
// several scrapes at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "fetch/fetch.h"
#include "metrics/base_metrics.h"
#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// The opt-in families beyond fluentd_info, from the configuration file's fluentd section.
struct FluentdExtended {
  bool enabled = false;
  int workers = 1;  // agents on the scrape URI's port + 0 .. workers-1
};

// What the fetches of a scrape share with every other scrape; each left out when null or empty.
struct FluentdResources {
  utils::ByteBudget* bodyBytes = nullptr;  // the upstream bodies of all fetches in flight
  // Runs another worker's fetch beside the scrape's own; false when it cannot (the fetch then
  // runs on the scrape's thread after its own).
  std::function<bool(std::function<void()>)> offload;
};

// What the Fluentd families fetch and how: the values of --fluentd_scrape_uri and --insecure and
// the configuration file's fluentd section.
struct FluentdSettings {
  std::string scrapeUri;
  bool insecure = false;
  FluentdExtended extended;
  std::chrono::milliseconds fetchTimeout = fetch::kFetchTimeout;
  FluentdResources resources;

  fetch::FetchOptions fetchOptions() const;
};

// The scrape URI of worker `index`: the same URI with its port (explicit, or the scheme's
// default) raised by index.
Result<std::string> workerUri(const std::string& scrapeUri, int index);

// One fetch of a plugin list, not yet decoded.
struct FetchedList {
  Result<std::string> body = Fail("not fetched");
  fetch::Failure why = fetch::Failure::None;  // what made the fetch fail (None when it did not)
  double seconds = 0;                         // how long the fetch took
};

// The whole decoded answer, input plugins and (when extended) the extra fields included: the
// fetch's error, or "failed to unmarshal JSON: ".
Result<jsonData> decodePluginList(const FetchedList& fetched, bool extended);

// What one scrape fetched for the Fluentd families, not yet decoded: fetched before the scrape's
// CPU work, which then holds no more than these bodies while it waits for a CPU.
struct FluentdAnswers {
  std::vector<FetchedList> workers;  // worker 0's list; with the extended families, every worker's

  // Fetches worker 0's list and, with the extended families, every other worker's beside it, and
  // waits for all of them.
  static FluentdAnswers Fetch(const FluentdSettings& settings);
  // The bytes of the bodies fetched.
  std::size_t Bytes() const;

  // While a Use lives, Fluentd::Collect on its thread takes these answers instead of fetching.
  class Use {
   public:
    explicit Use(FluentdAnswers& answers);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    FluentdAnswers* outer_;
  };
  // The answers of the innermost Use on this thread; null without one.
  static FluentdAnswers* InUse();
};

// One scrape of the extended families (fluentd_extended.cpp) from every worker's fetched list;
// gives worker 0's reported plugins for fluentd_info (none when its list failed).
std::vector<Plugin> collectExtended(prom::Sink& sink, const FluentdSettings& settings,
                                    FluentdAnswers answers);
// Its per-plugin families from the workers' lists decoded with their extended fields
// (index = worker; null for a worker whose fetch failed).
void collectExtendedPlugins(prom::Sink& sink, std::span<const std::vector<Plugin>* const> workers);

class Fluentd : public exporter::Metric {
 public:
  // settings outlives the family; the process fills its record during set-up, before the first
  // scrape, and only reads it afterwards.
  Fluentd(baseMetrics base, const FluentdSettings& settings)
      : base_(std::move(base)), settings_(&settings) {}

  // Fetches the scrape URI (or takes this thread's FluentdAnswers::InUse) and decodes it; a
  // failure logs one error line and gives no samples. With the extended families on, every
  // worker's agent is fetched at once (worker 0's answer also gives fluentd_info) and a failing
  // worker is logged with its index.
  void Collect(prom::Sink& sink) override;

  // Three samples per plugin, in order retry_count, buffer_queue_length,
  // buffer_total_queued_size.
  void collectPlugins(prom::Sink& sink, const std::vector<Plugin>& plugins) const;

 private:
  baseMetrics base_;
  const FluentdSettings* settings_;
};

std::shared_ptr<Fluentd> NewFluentd(std::string name, std::string help,
                                    std::vector<std::string> labels,
                                    const FluentdSettings& settings);

}  // namespace plumeter::metrics
