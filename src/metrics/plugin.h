// The records the Fluentd plugin list decodes into. Plain data, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::metrics {

struct Plugin {
  std::string PluginID;                    // "plugin_id"
  std::string PluginCategory;              // "plugin_category"; exactly "input" excludes the plugin
  std::string Type;                        // "type"; decoded, never exported
  std::int64_t RetryCount = 0;             // "retry_count"
  std::int64_t BufferQueueLength = 0;      // "buffer_queue_length"
  std::int64_t BufferTotalQueuedSize = 0;  // "buffer_total_queued_size"

  bool operator==(const Plugin&) const = default;
};

// The decoded answer of the monitor agent.
struct jsonData {
  std::vector<Plugin> Plugins;  // "plugins"
};

}  // namespace plumeter::metrics
