// Decoding a plugin list and turning it into samples, at three sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "metrics/fluentd.h"
#include "metrics/plugin_decoder.h"

namespace plumeter::metrics {
namespace {

// A plugin list shaped like a real monitor agent's: every plugin carries a config object and
// counters the decoder must skip; one in four is an input plugin.
std::string pluginList(int count) {
  std::string body = R"({"plugins":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    const char* category = i % 4 == 0 ? "input" : "output";
    body += fmt::format(
        R"({{"plugin_id":"plugin_{0}","plugin_category":"{1}","type":"forward",)"
        R"("config":{{"@type":"forward","@id":"plugin_{0}","port":"24224"}},"output_plugin":true,)"
        R"("buffer_queue_length":{2},"buffer_timekeys":[],"buffer_total_queued_size":{3},)"
        R"("retry_count":{4},"emit_records":183422,"emit_size":0,)"
        R"("retry":{{"start":"2026-12-15 09:58:01 +0000","steps":4}}}})",
        i, category, i % 7, i * 4096, i % 3);
  }
  body += "]}";
  return body;
}

class NullSink : public prom::Sink {
 public:
  void Put(prom::Metric metric) override { benchmark::DoNotOptimize(metric); }
};

void BM_DecodePlugins(benchmark::State& state) {
  const std::string body = pluginList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto data = decodePlugins(body);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodePlugins)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DecodeAndBuildSamples(benchmark::State& state) {
  const std::string body = pluginList(static_cast<int>(state.range(0)));
  const auto family =
      NewFluentd("fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"});
  NullSink sink;
  int64_t samples = 0;
  for (auto _ : state) {
    auto data = decodePlugins(body);
    const auto plugins = reportedPlugins(std::move(data).value());
    family->collectPlugins(sink, plugins);
    samples += static_cast<int64_t>(plugins.size() * 3);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndBuildSamples)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace plumeter::metrics
