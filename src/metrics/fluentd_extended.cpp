// The opt-in Fluentd families: every plugin's counters and buffer figures, and each worker's
// reachability, from one concurrent fetch of every worker's monitor agent per scrape.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "logger/logger.h"
#include "metrics/base_metrics.h"
#include "metrics/fluentd.h"
#include "metrics/plugin_decoder.h"
#include "metrics/plugin_fields.h"

namespace plumeter::metrics {
namespace {

struct Descs {
  prom::DescPtr up;
  prom::DescPtr duration;
  prom::DescPtr error;
  std::array<prom::DescPtr, kPluginFieldCount> plugin;  // null for a field without a family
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
    out.error = prom::NewDesc("fluentd_scrape_error_info",
                              "Why the worker's plugin list could not be fetched or decoded in "
                              "this scrape: 1 with the reason; absent when it was.",
                              {"worker", "reason"});
    for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
      if (!kPluginFields[i].family) continue;
      out.plugin[i] = prom::NewDesc(kPluginFields[i].family, kPluginFields[i].help,
                                    {"worker", "plugin_id", "plugin_category", "plugin_type"});
    }
    return out;
  }();
  return d;
}

struct WorkerScrape {
  Result<jsonData> data = Fail("not fetched");
  const char* reason = nullptr;  // the label of a failure, see failureReason
  double seconds = 0;
};

// The reason label of fluentd_scrape_error_info for a failed fetch or decode.
const char* failureReason(fetch::Failure why) {
  switch (why) {
    case fetch::Failure::Address:
      return "address";
    case fetch::Failure::Dns:
      return "dns";
    case fetch::Failure::Connect:
      return "connect";
    case fetch::Failure::Tls:
      return "tls";
    case fetch::Failure::Timeout:
      return "timeout";
    case fetch::Failure::Redirects:
      return "redirects";
    case fetch::Failure::TooLarge:
      return "too_large";
    case fetch::Failure::Status:
      return "status";
    case fetch::Failure::Body:
      return "body";
    case fetch::Failure::None:
      break;
  }
  return "json";  // the fetch succeeded, the decode did not
}

WorkerScrape decodeWorker(const FluentdSettings& settings, const FetchedList& fetched) {
  const auto start = std::chrono::steady_clock::now();
  WorkerScrape out;
  out.data = decodePluginList(fetched, /*extended=*/true);
  if (!out.data) {
    out.reason =
        !fetched.body && settings.scrapeUri.empty() ? "not_set" : failureReason(fetched.why);
  }
  out.seconds = fetched.seconds +
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace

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

std::vector<Plugin> collectExtended(prom::Sink& sink, const FluentdSettings& settings,
                                    FluentdAnswers answers) {
  const Descs& d = descs();
  std::vector<WorkerScrape> results;
  results.reserve(answers.workers.size());
  for (auto& fetched : answers.workers) {
    const WorkerScrape& r = results.emplace_back(decodeWorker(settings, fetched));
    fetched = {};  // the body goes once it is decoded
    const std::string worker = std::to_string(results.size() - 1);
    if (!r.data) logger::Errorf("worker {}: {}", worker, r.data.error());
    putSample(sink, d.up, kGauge, r.data ? 1 : 0, {worker});
    putSample(sink, d.duration, kGauge, r.seconds, {worker});
    if (!r.data) putSample(sink, d.error, kGauge, 1, {worker, r.reason});
  }
  std::vector<const std::vector<Plugin>*> lists;
  for (const auto& r : results) lists.push_back(r.data ? &r.data->Plugins : nullptr);
  collectExtendedPlugins(sink, lists);
  // fluentd_info stays worker 0's: the workers repeat each other's plugin ids. Last, so that
  // the list is moved rather than copied.
  if (!results[0].data) return {};
  return reportedPlugins(std::move(results[0].data).value());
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
      if (p.Extras.size() == kPluginFieldCount) rows.push_back({&p, names[i]});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const auto key = [](const Row& r) {
      return std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>(
          r.plugin->PluginCategory, r.plugin->PluginID, r.plugin->Type, r.worker);
    };
    return key(a) < key(b);
  });

  for (std::size_t f = 0; f < kPluginFieldCount; ++f) {
    const PluginField& field = kPluginFields[f];
    if (!field.family) continue;
    for (const Row& row : rows) {
      const double v = row.plugin->Extras[f];
      if (std::isnan(v)) continue;
      putSample(sink, d.plugin[f], field.type, v / field.divisor,
                {row.worker, row.plugin->PluginID, row.plugin->PluginCategory, row.plugin->Type});
    }
  }
}

}  // namespace plumeter::metrics
