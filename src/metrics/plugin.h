// The records the Fluentd plugin list decodes into (their fields: plugin_fields.h). Plain data,
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::metrics {

struct Plugin {
  std::string PluginID;                    // "plugin_id"
  std::string PluginCategory;              // "plugin_category"; exactly "input" excludes the plugin
  std::string Type;                        // "type"; the extended families' plugin_type
  std::int64_t RetryCount = 0;             // "retry_count"
  std::int64_t BufferQueueLength = 0;      // "buffer_queue_length"
  std::int64_t BufferTotalQueuedSize = 0;  // "buffer_total_queued_size"
  // Empty unless decoded with extended fields; then one value per row of kPluginFields
  // (plugin_fields.h), NaN where the plugin reported no number (a JSON number is never NaN).
  std::vector<double> Extras;

  bool operator==(const Plugin&) const = default;
};

// The decoded answer of the monitor agent.
struct jsonData {
  std::vector<Plugin> Plugins;  // "plugins"
};

}  // namespace plumeter::metrics
