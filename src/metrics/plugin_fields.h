// The fields of a plugin in the monitor agent's list that the exporter reads: one row each, which
// drives the decoder's key matching, the record and the extended families. Adding a field is
// adding a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metrics/plugin.h"
#include "prom/metric.h"

namespace plumeter::metrics {

enum class FieldKind : std::uint8_t {
  Text,     // a record string: a JSON string, or the decode fails
  Integer,  // a record integer: a whole JSON number within int64, or the decode fails
  Number,   // extended only: any JSON number; anything else is ignored
  Time,     // extended only: "YYYY-MM-DD HH:MM:SS +ZZZZ" as Unix seconds; anything else ignored
};

struct PluginField {
  std::string_view parent;  // "" for a key of the plugin object, else the object it sits in
  std::string_view key;     // lower case; matched exactly, then by simple case folding
  FieldKind kind;
  std::string Plugin::*text = nullptr;      // the record field of a Text row
  std::int64_t Plugin::*integer = nullptr;  // the record field of an Integer row
  // The extended family of the field's value (none when family is null), divided by `divisor`
  // (from the agent's unit to the family's; a division keeps 99.2% at 0.992).
  prom::MetricType type = prom::MetricType::Gauge;
  const char* family = nullptr;
  const char* help = nullptr;
  double divisor = 1;
};

inline constexpr auto kCounter = prom::MetricType::Counter;
inline constexpr auto kGauge = prom::MetricType::Gauge;

inline constexpr std::array<PluginField, 20> kPluginFields{{
    {"", "plugin_id", FieldKind::Text, &Plugin::PluginID},
    {"", "plugin_category", FieldKind::Text, &Plugin::PluginCategory},
    {"", "type", FieldKind::Text, &Plugin::Type},
    {"", "retry_count", FieldKind::Integer, nullptr, &Plugin::RetryCount, kCounter,
     "fluentd_plugin_retries_total", "Retries of the plugin's flushes since Fluentd started."},
    {"", "emit_records", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_emit_records_total", "Records the plugin emitted since Fluentd started."},
    {"", "emit_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_emit_calls_total", "Emit calls of the plugin since Fluentd started."},
    {"", "emit_size", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_emit_size_total",
     "Size of the plugin's emitted events since Fluentd started, in bytes."},
    {"", "write_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_writes_total",
     "Buffer chunk writes of the output plugin since Fluentd started."},
    {"", "rollback_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_rollbacks_total",
     "Rolled back chunk writes of the output plugin since Fluentd started."},
    {"", "slow_flush_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_slow_flushes_total",
     "Flushes slower than the plugin's slow flush threshold since Fluentd started."},
    {"", "flush_time_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_flush_time_seconds_total",
     "Time the output plugin spent flushing since Fluentd started, in seconds.", 1000},
    {"", "drop_oldest_chunk_count", FieldKind::Number, nullptr, nullptr, kCounter,
     "fluentd_plugin_dropped_chunks_total",
     "Buffer chunks dropped because the buffer was full since Fluentd started."},
    {"", "buffer_queue_length", FieldKind::Integer, nullptr, &Plugin::BufferQueueLength, kGauge,
     "fluentd_plugin_buffer_queue_length", "Chunks in the plugin's buffer queue."},
    {"", "buffer_queue_byte_size", FieldKind::Number, nullptr, nullptr, kGauge,
     "fluentd_plugin_buffer_queue_bytes",
     "Size of the chunks in the plugin's buffer queue, in bytes."},
    {"", "buffer_stage_length", FieldKind::Number, nullptr, nullptr, kGauge,
     "fluentd_plugin_buffer_stage_length", "Chunks staged in the plugin's buffer."},
    {"", "buffer_stage_byte_size", FieldKind::Number, nullptr, nullptr, kGauge,
     "fluentd_plugin_buffer_stage_bytes",
     "Size of the chunks staged in the plugin's buffer, in bytes."},
    {"", "buffer_total_queued_size", FieldKind::Integer, nullptr, &Plugin::BufferTotalQueuedSize,
     kGauge, "fluentd_plugin_buffer_total_queued_bytes",
     "Size of the plugin's buffer, staged and queued, in bytes."},
    {"", "buffer_available_buffer_space_ratios", FieldKind::Number, nullptr, nullptr, kGauge,
     "fluentd_plugin_buffer_available_space_ratio",
     "Share of the plugin's buffer space still free, from 0 to 1.", 100},
    {"retry", "steps", FieldKind::Number, nullptr, nullptr, kGauge, "fluentd_plugin_retry_steps",
     "Retries of the plugin's current flush so far."},
    {"retry", "next_time", FieldKind::Time, nullptr, nullptr, kGauge,
     "fluentd_plugin_retry_next_time_seconds",
     "When the plugin retries its flush next, in Unix seconds."},
}};

inline constexpr std::size_t kPluginFieldCount = kPluginFields.size();

// The row of a field, by its parent and key; kPluginFieldCount when there is none.
constexpr std::size_t fieldIndex(std::string_view parent, std::string_view key) {
  for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
    if (kPluginFields[i].parent == parent && kPluginFields[i].key == key) return i;
  }
  return kPluginFieldCount;
}
constexpr std::size_t fieldIndex(std::string_view key) { return fieldIndex("", key); }

// Only the extended decode reads fields of nested objects and fields outside the record.
constexpr bool isRecordField(const PluginField& f) {
  return f.kind == FieldKind::Text || f.kind == FieldKind::Integer;
}

}  // namespace plumeter::metrics
