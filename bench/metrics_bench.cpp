// Decoding a plugin list and turning it into samples, at three sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "metrics/fluentd.h"
#include "metrics/plugin_decoder.h"
#include "prom/exposition.h"
#include "prom/registry.h"

namespace plumeter::metrics {
namespace {

// The benchmarks build samples from decoded lists; the family fetches nothing.
const FluentdSettings kNoSettings;

// A plugin list shaped like a real monitor agent's: every plugin carries a config object and
// counters the decoder must skip; one in four is an input plugin.
std::string pluginList(int count) {
  // Pieces that go through fmt::format double their literal braces; pieces appended directly, such
  // as this one, write them once.
  std::string body = R"({"plugins":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    // Indexes 0, 4, 8 and so on are inputs, so a list of 10 has 3 inputs and 7 outputs.
    const char* category = i % 4 == 0 ? "input" : "output";
    // The figures derive from the index, so every run decodes the same text. Plugin 5 is an output
    // with queue length 5, queued size 20480 and retry count 2.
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
  // Takes the metric by value and drops it, so the benchmark pays for building samples but not for
  // storing or sorting them. DoNotOptimize keeps the compiler from removing the work.
  void Put(prom::Metric metric) override { benchmark::DoNotOptimize(metric); }
};

void BM_DecodePlugins(benchmark::State& state) {
  // Built before the timed loop, so only the decoding is measured.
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
  const auto family = NewFluentd("fluentd_info", "fluentd  info",
                                 {"plugin_id", "plugin_category", "type"}, kNoSettings);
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

// A plugin list shaped like the end-to-end benchmark's: filters with emit counters only, and
// outputs with flush counters, buffer figures and (one in five plugins) a retry in progress.
std::string mixedPluginList(int count) {
  std::string body = R"({"plugins":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    // The remainder picks the shape: 0 and 1 are filters, 2 and 3 buffered elasticsearch outputs,
    // 4 a stdout output without buffer figures, and 2 also has a retry. A list of 1000 gives 400
    // filters, 400 buffered outputs and 200 stdout outputs, with 200 retries.
    const int kind = i % 5;
    if (kind < 2) {
      body += fmt::format(
          R"({{"plugin_id":"filter_drop_debug_{0}","plugin_category":"filter","type":"grep",)"
          R"("output_plugin":false,"emit_records":{1},"emit_size":0}})",
          i, 183422 + i);
      // The filter's object is already closed by its own format string, so it must skip the shared
      // closing brace below.
      continue;
    }
    // The object stays open here so that the buffer and retry parts can be appended, each starting
    // with its own comma. Plugin 12 has remainder 2: retry count 5, queue length 12, queued size
    // 49152, and a retry object.
    body += fmt::format(
        R"({{"plugin_id":"object:output_{0}","plugin_category":"output","type":"{1}",)"
        R"("output_plugin":true,"retry_count":{2},"emit_records":183422,"emit_size":9912233,)"
        R"("emit_count":1822,"write_count":912,"rollback_count":0,"slow_flush_count":1,)"
        R"("flush_time_count":18273)",
        i, kind == 4 ? "stdout" : "elasticsearch", i % 7);
    if (kind < 4) {
      body += fmt::format(
          R"(,"buffer_queue_length":{0},"buffer_timekeys":[],"buffer_total_queued_size":{1},)"
          R"("buffer_queue_byte_size":{1},"buffer_stage_length":3,"buffer_stage_byte_size":88123,)"
          R"("buffer_available_buffer_space_ratios":99.2)",
          i % 13, i * 4096);
    }
    if (kind == 2) {
      body += R"(,"retry":{"start":"2026-12-15 09:58:01 +0000","steps":4,)"
              R"("next_time":"2026-12-15 10:02:17 +0000"})";
    }
    body += '}';
  }
  body += "]}";
  return body;
}

// The samples of one decoded list, default (fluentd_info) or with the extended families,
// gathered, written as text and gzipped: a scrape without its fetch.
class DecodedListCollector : public prom::Collector {
 public:
  DecodedListCollector(std::vector<Plugin> plugins, bool extended)
      : plugins_(std::move(plugins)), extended_(extended) {}
  // Only reads the stored plugins, so each gather in the timed loop yields the same samples.
  void Collect(prom::Sink& sink) override {
    info_->collectPlugins(sink, plugins_);
    if (extended_) {
      // The extended collection takes one list pointer per worker; this stands for a single
      // worker. The pointer refers to a member, so it stays valid throughout the call.
      const std::vector<const std::vector<Plugin>*> workers{&plugins_};
      collectExtendedPlugins(sink, workers);
    }
  }

 private:
  std::vector<Plugin> plugins_;
  bool extended_;
  std::shared_ptr<Fluentd> info_ = NewFluentd(
      "fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"}, kNoSettings);
};

// A registry over one decoded list of that many plugins.
std::unique_ptr<prom::Registry> decodedListRegistry(int plugins, bool extended) {
  auto data = decodePlugins(mixedPluginList(plugins), true);
  auto registry = std::make_unique<prom::Registry>();
  (void)registry->Register(
      std::make_shared<DecodedListCollector>(reportedPlugins(std::move(data).value()), extended));
  return registry;
}

void BM_GatherEncodeGzip(benchmark::State& state, bool extended) {
  const auto registry = decodedListRegistry(static_cast<int>(state.range(0)), extended);
  size_t samples = 0;
  for (auto _ : state) {
    auto r = registry->Gather();
    samples = 0;
    for (const auto& f : r.families) samples += f.metrics.size();
    std::string text;
    prom::Encode(prom::Format::Text, r.families, text);
    auto z = prom::Compress(prom::Encoding::Gzip, text);
    benchmark::DoNotOptimize(z);
  }
  state.counters["samples"] = static_cast<double>(samples);
}

// gzip alone of the same exposition, rendered once: the part of a scrape that no sample model
// can make cheaper, since the format fixes the bytes and the compressor's default level.
void BM_GzipOnly(benchmark::State& state, bool extended) {
  std::string text;
  prom::Encode(prom::Format::Text,
               decodedListRegistry(static_cast<int>(state.range(0)), extended)->Gather().families,
               text);
  for (auto _ : state) {
    auto z = prom::Compress(prom::Encoding::Gzip, text);
    benchmark::DoNotOptimize(z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_GatherEncodeGzip, default, false)->Arg(1000);
BENCHMARK_CAPTURE(BM_GatherEncodeGzip, extended, true)->Arg(1000);
BENCHMARK_CAPTURE(BM_GzipOnly, default, false)->Arg(1000);
BENCHMARK_CAPTURE(BM_GzipOnly, extended, true)->Arg(1000);

void BM_DecodeMixed(benchmark::State& state, bool extended) {
  const std::string body = mixedPluginList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Here the flag goes to the decoder itself, so the two variants compare decoding the same text
    // with and without the extended fields.
    auto data = decodePlugins(body, extended);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_DecodeMixed, default, false)->Arg(1000);
BENCHMARK_CAPTURE(BM_DecodeMixed, extended, true)->Arg(1000);

}  // namespace
}  // namespace plumeter::metrics
