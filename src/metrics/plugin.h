// The records the Fluentd plugin list decodes into. Plain data, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::metrics {

// The numeric fields kept for the extended Fluentd families, as reported (no unit conversion).
enum class ExtraField : std::uint8_t {
  RetryCount,                 // "retry_count"
  EmitRecords,                // "emit_records"
  EmitCount,                  // "emit_count"
  EmitSize,                   // "emit_size"
  WriteCount,                 // "write_count"
  RollbackCount,              // "rollback_count"
  SlowFlushCount,             // "slow_flush_count"
  FlushTimeCount,             // "flush_time_count", milliseconds
  DropOldestChunkCount,       // "drop_oldest_chunk_count"
  BufferQueueLength,          // "buffer_queue_length"
  BufferQueueByteSize,        // "buffer_queue_byte_size"
  BufferStageLength,          // "buffer_stage_length"
  BufferStageByteSize,        // "buffer_stage_byte_size"
  BufferTotalQueuedSize,      // "buffer_total_queued_size"
  BufferAvailableSpaceRatio,  // "buffer_available_buffer_space_ratios", percent
  RetrySteps,                 // "retry" -> "steps"
  RetryNextTime,              // "retry" -> "next_time", as Unix seconds
};
inline constexpr std::size_t kExtraFieldCount = 17;

struct Plugin {
  std::string PluginID;                    // "plugin_id"
  std::string PluginCategory;              // "plugin_category"; exactly "input" excludes the plugin
  std::string Type;                        // "type"; decoded, never exported
  std::int64_t RetryCount = 0;             // "retry_count"
  std::int64_t BufferQueueLength = 0;      // "buffer_queue_length"
  std::int64_t BufferTotalQueuedSize = 0;  // "buffer_total_queued_size"
  // Empty unless decoded with extended fields; then one value per ExtraField, NaN where the
  // plugin reported no number (a JSON number is never NaN).
  std::vector<double> Extras;

  bool operator==(const Plugin&) const = default;
};

// The decoded answer of the monitor agent.
struct jsonData {
  std::vector<Plugin> Plugins;  // "plugins"
};

}  // namespace plumeter::metrics
