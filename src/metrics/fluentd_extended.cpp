// The opt-in Fluentd families: every plugin's counters and buffer figures, and each worker's
// reachability, from one concurrent fetch of every worker's monitor agent per scrape.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "config/flags.h"
#include "logger/logger.h"
#include "metrics/base_metrics.h"
#include "metrics/flags.h"
#include "metrics/fluentd.h"
#include "metrics/plugin_decoder.h"
#include "metrics/plugin_info.h"

namespace plumeter::metrics {
namespace {

struct ExtraFamily {
  ExtraField field;
  const char* name;
  const char* help;
  prom::MetricType type;
  double divisor;  // from the agent's unit to the family's (a division keeps 99.2% at 0.992)
};

constexpr auto kCounter = prom::MetricType::Counter;
constexpr auto kGauge = prom::MetricType::Gauge;

constexpr std::array<ExtraFamily, kExtraFieldCount> kExtraFamilies{{
    {ExtraField::RetryCount, "fluentd_plugin_retries_total",
     "Retries of the plugin's flushes since Fluentd started.", kCounter, 1},
    {ExtraField::EmitRecords, "fluentd_plugin_emit_records_total",
     "Records the plugin emitted since Fluentd started.", kCounter, 1},
    {ExtraField::EmitCount, "fluentd_plugin_emit_calls_total",
     "Emit calls of the plugin since Fluentd started.", kCounter, 1},
    {ExtraField::EmitSize, "fluentd_plugin_emit_size_total",
     "Size of the plugin's emitted events since Fluentd started, in bytes.", kCounter, 1},
    {ExtraField::WriteCount, "fluentd_plugin_writes_total",
     "Buffer chunk writes of the output plugin since Fluentd started.", kCounter, 1},
    {ExtraField::RollbackCount, "fluentd_plugin_rollbacks_total",
     "Rolled back chunk writes of the output plugin since Fluentd started.", kCounter, 1},
    {ExtraField::SlowFlushCount, "fluentd_plugin_slow_flushes_total",
     "Flushes slower than the plugin's slow flush threshold since Fluentd started.", kCounter, 1},
    {ExtraField::FlushTimeCount, "fluentd_plugin_flush_time_seconds_total",
     "Time the output plugin spent flushing since Fluentd started, in seconds.", kCounter, 1000},
    {ExtraField::DropOldestChunkCount, "fluentd_plugin_dropped_chunks_total",
     "Buffer chunks dropped because the buffer was full since Fluentd started.", kCounter, 1},
    {ExtraField::BufferQueueLength, "fluentd_plugin_buffer_queue_length",
     "Chunks in the plugin's buffer queue.", kGauge, 1},
    {ExtraField::BufferQueueByteSize, "fluentd_plugin_buffer_queue_bytes",
     "Size of the chunks in the plugin's buffer queue, in bytes.", kGauge, 1},
    {ExtraField::BufferStageLength, "fluentd_plugin_buffer_stage_length",
     "Chunks staged in the plugin's buffer.", kGauge, 1},
    {ExtraField::BufferStageByteSize, "fluentd_plugin_buffer_stage_bytes",
     "Size of the chunks staged in the plugin's buffer, in bytes.", kGauge, 1},
    {ExtraField::BufferTotalQueuedSize, "fluentd_plugin_buffer_total_queued_bytes",
     "Size of the plugin's buffer, staged and queued, in bytes.", kGauge, 1},
    {ExtraField::BufferAvailableSpaceRatio, "fluentd_plugin_buffer_available_space_ratio",
     "Share of the plugin's buffer space still free, from 0 to 1.", kGauge, 100},
    {ExtraField::RetrySteps, "fluentd_plugin_retry_steps",
     "Retries of the plugin's current flush so far.", kGauge, 1},
    {ExtraField::RetryNextTime, "fluentd_plugin_retry_next_time_seconds",
     "When the plugin retries its flush next, in Unix seconds.", kGauge, 1},
}};

struct Descs {
  prom::DescPtr up;
  prom::DescPtr duration;
  std::array<prom::DescPtr, kExtraFieldCount> plugin;
};

const Descs& descs() {
  static const Descs d = [] {
    Descs out;
    out.up = prom::NewDesc("fluentd_up",
                           "1 when the worker's plugin list was fetched and decoded in this "
                           "scrape, else 0.",
                           {"worker"});
    out.duration = prom::NewDesc("fluentd_scrape_duration_seconds",
                                 "Time the fetch and decoding of the worker's plugin list took in "
                                 "this scrape, in seconds.",
                                 {"worker"});
    for (std::size_t i = 0; i < kExtraFieldCount; ++i) {
      out.plugin[i] = prom::NewDesc(kExtraFamilies[i].name, kExtraFamilies[i].help,
                                    {"worker", "plugin_id", "plugin_category", "plugin_type"});
    }
    return out;
  }();
  return d;
}

struct WorkerScrape {
  Result<jsonData> data = Fail("not fetched");
  double seconds = 0;
};

WorkerScrape scrapeWorker(const std::string& scrapeUri, int index, bool insecure) {
  const auto start = std::chrono::steady_clock::now();
  WorkerScrape out;
  out.data = [&]() -> Result<jsonData> {
    if (scrapeUri.empty()) return Fail("scrapeURI is not set");
    auto uri = workerUri(scrapeUri, index);
    if (!uri) return Fail(uri.error());
    fetch::FetchOptions options;
    options.insecure = insecure;
    return fetchPluginList(uri.value(), options, /*extended=*/true);
  }();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace

FluentdExtended& FluentdExtendedSettings() {
  static FluentdExtended settings;
  return settings;
}

Result<std::string> workerUri(const std::string& scrapeUri, int index) {
  if (index == 0) return scrapeUri;
  auto parsed = boost::urls::parse_uri(scrapeUri);
  if (!parsed) return Fail(fmt::format("invalid scrape URI: {}", parsed.error().message()));
  boost::urls::url url(*parsed);
  unsigned port = 0;
  if (url.has_port()) {
    port = url.port_number();
  } else if (url.scheme_id() == boost::urls::scheme::http) {
    port = 80;
  } else if (url.scheme_id() == boost::urls::scheme::https) {
    port = 443;
  }
  const unsigned shifted = port + static_cast<unsigned>(index);
  if (port == 0 || shifted > 65535) {
    return Fail(fmt::format("no port {} above the scrape URI's for worker {}", index, index));
  }
  url.set_port_number(static_cast<std::uint16_t>(shifted));
  return std::string(url.buffer());
}

void collectExtended(prom::Sink& sink, const FluentdExtended& settings,
                     const std::function<void(const std::vector<Plugin>&)>& collectInfo) {
  const std::string& scrapeUri = FluentdScrapeUri();
  const bool insecure = config::Insecure();
  const int workers = settings.workers < 1 ? 1 : settings.workers;

  // Worker 0 is fetched on the scrape's own thread while the others run beside it.
  std::vector<std::future<WorkerScrape>> others;
  others.reserve(static_cast<std::size_t>(workers - 1));
  for (int i = 1; i < workers; ++i) {
    try {
      others.push_back(std::async(std::launch::async, scrapeWorker, scrapeUri, i, insecure));
    } catch (const std::system_error&) {
      // No thread to be had: this worker's fetch runs after worker 0's, on this thread.
      others.push_back(std::async(std::launch::deferred, scrapeWorker, scrapeUri, i, insecure));
    }
  }
  std::vector<WorkerScrape> results;
  results.reserve(static_cast<std::size_t>(workers));
  results.push_back(scrapeWorker(scrapeUri, 0, insecure));
  for (auto& f : others) results.push_back(f.get());

  const Descs& d = descs();
  for (int i = 0; i < workers; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    if (!r.data) logger::Errorf("worker {}: {}", i, r.data.error());
    const std::string worker = std::to_string(i);
    putSample(sink, d.up, kGauge, r.data ? 1 : 0, {worker});
    putSample(sink, d.duration, kGauge, r.seconds, {worker});
  }
  std::vector<const std::vector<Plugin>*> lists;
  for (const auto& r : results) lists.push_back(r.data ? &r.data->Plugins : nullptr);
  collectExtendedPlugins(sink, lists);
  // fluentd_info stays worker 0's: the workers repeat each other's plugin ids. Last, so that
  // the list is moved rather than copied.
  if (results[0].data) collectInfo(reportedPlugins(std::move(results[0].data).value()));
}

void collectExtendedPlugins(prom::Sink& sink, std::span<const std::vector<Plugin>* const> workers) {
  const Descs& d = descs();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < workers.size(); ++i) names.push_back(std::to_string(i));

  // Every plugin of every worker, in the exposition's order of label values (plugin_category,
  // plugin_id, plugin_type, worker): sorted once here, the families need no sort of their own
  // in the gather, which was 15% of a 1,000-plugin scrape's CPU.
  struct Row {
    const Plugin* plugin;
    std::string_view worker;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (!workers[i]) continue;
    for (const auto& p : *workers[i]) {
      // A list decoded without its extended fields has nothing to give.
      if (p.Extras.size() == kExtraFieldCount) rows.push_back({&p, names[i]});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const auto key = [](const Row& r) {
      return std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>(
          r.plugin->PluginCategory, r.plugin->PluginID, r.plugin->Type, r.worker);
    };
    return key(a) < key(b);
  });

  for (std::size_t f = 0; f < kExtraFieldCount; ++f) {
    const ExtraFamily& family = kExtraFamilies[f];
    const auto at = static_cast<std::size_t>(family.field);
    for (const Row& row : rows) {
      const double v = row.plugin->Extras[at];
      if (std::isnan(v)) continue;
      putSample(sink, d.plugin[f], family.type, v / family.divisor,
                {row.worker, row.plugin->PluginID, row.plugin->PluginCategory, row.plugin->Type});
    }
  }
}

}  // namespace plumeter::metrics
