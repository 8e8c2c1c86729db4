#include "metrics/fluentd.h"

#include <string_view>

#include "logger/logger.h"
#include "metrics/plugin_info.h"

namespace plumeter::metrics {

void Fluentd::Collect(prom::Sink& sink) {
  if (settings_->extended.enabled) {
    collectExtended(sink, *settings_,
                    [&](const std::vector<Plugin>& plugins) { collectPlugins(sink, plugins); });
    return;
  }
  const auto plugins = getPluginInfo(settings_->scrapeUri, settings_->fetchOptions());
  if (!plugins) {
    logger::Errorf("{}", plugins.error());
    return;
  }
  collectPlugins(sink, plugins.value());
}

fetch::FetchOptions FluentdSettings::fetchOptions() const {
  fetch::FetchOptions options;
  options.insecure = insecure;
  options.bodyBytesInFlight = resources.bodyBytes;
  options.cpuTurns = resources.cpuTurns;
  return options;
}

void Fluentd::collectPlugins(prom::Sink& sink, const std::vector<Plugin>& plugins) const {
  for (const auto& p : plugins) {
    // Beyond 2^53 the conversion rounds to nearest, which is what a gauge can hold.
    base_.collect(sink, {p.PluginID, p.PluginCategory, "retry_count"},
                  static_cast<double>(p.RetryCount));
    base_.collect(sink, {p.PluginID, p.PluginCategory, "buffer_queue_length"},
                  static_cast<double>(p.BufferQueueLength));
    base_.collect(sink, {p.PluginID, p.PluginCategory, "buffer_total_queued_size"},
                  static_cast<double>(p.BufferTotalQueuedSize));
  }
}

std::shared_ptr<Fluentd> NewFluentd(std::string name, std::string help,
                                    std::vector<std::string> labels,
                                    const FluentdSettings& settings) {
  return std::make_shared<Fluentd>(NewMetrics(std::move(name), std::move(help), std::move(labels)),
                                   settings);
}

}  // namespace plumeter::metrics
