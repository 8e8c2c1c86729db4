// The scrape path of the metrics endpoint at 10, 1,000 and 10,000 plugins, three gauges
// each with the labels plugin_category, plugin_id and type.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "prom/exposition.h"
#include "prom/registry.h"

namespace plumeter::prom {
namespace {

// Makes its samples anew on every Collect, so a timed gather includes building them as well as
// sorting.
class PluginCollector : public Collector {
 public:
  explicit PluginCollector(int plugins) : plugins_(plugins) {}
  void Collect(Sink& sink) override {
    // Collected in reverse so that the gather has real sorting to do.
    for (int i = plugins_ - 1; i >= 0; --i) {
      // Multiplying by 7919 modulo the prime 100003 scatters the ids without repeats for indexes
      // below 100003: index 1 gives 7919 and index 13 gives 2944. At 10,000 plugins the product
      // stays near 79 million, well within an int.
      std::string id = "object:" + std::to_string(i * 7919 % 100003);
      for (const auto& desc : descs_) {
        // Label values are matched by position, so they must follow the order of the names in
        // descs_: id, category, type. Indexes divisible by 3 are filters, the rest outputs.
        sink.Put(NewConstMetric(desc, MetricType::Gauge, i * 1.5,
                                {id, i % 3 ? "output" : "filter", "forward"})
                     .value());
      }
    }
  }

 private:
  int plugins_;
  // Descriptors are built once per collector and shared by all its samples. Adding one changes the
  // factor of 3 used in the item counts below.
  std::vector<DescPtr> descs_{
      NewDesc("fluentd_output_status_retry_count", "retry count",
              {"plugin_id", "plugin_category", "type"}),
      NewDesc("fluentd_output_status_buffer_queue_length", "buffer queue length",
              {"plugin_id", "plugin_category", "type"}),
      NewDesc("fluentd_output_status_buffer_total_queued_size", "buffer total queued size",
              {"plugin_id", "plugin_category", "type"}),
  };
};

std::shared_ptr<Registry> RegistryOf(int plugins) {
  auto reg = std::make_shared<Registry>();
  (void)reg->Register(std::make_shared<PluginCollector>(plugins));
  return reg;
}

void BM_Gather(benchmark::State& state) {
  // Registration happens outside the loop; the collector itself runs inside it, on each Gather.
  auto reg = RegistryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = reg->Gather();
    benchmark::DoNotOptimize(r);
  }
  // Items are samples: 10,000 plugins count as 30,000 per iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_Encode(benchmark::State& state, Format format) {
  // Gathered once up front, so the loop times encoding alone.
  auto r = RegistryOf(static_cast<int>(state.range(0)))->Gather();
  size_t bytes = 0;
  for (auto _ : state) {
    // A new string each time, so the cost of growing the output is part of the measurement.
    std::string out;
    Encode(format, r.families, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_Compress(benchmark::State& state, Encoding encoding) {
  auto r = RegistryOf(static_cast<int>(state.range(0)))->Gather();
  std::string text;
  // The input is always the text format, whichever compression is measured, so gzip and zstd work
  // on the same bytes.
  Encode(Format::Text, r.families, text);
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = Compress(encoding, text);
    bytes = out.value().size();
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts uncompressed input bytes; the two counters below give the compression ratio.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

// Gather, encode and compress as one gzip text scrape does.
void BM_ScrapeTextGzip(benchmark::State& state) {
  // The registry is reused across scrapes, while the gathered families, text and compressed output
  // are made afresh each time.
  auto reg = RegistryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = reg->Gather();
    std::string out;
    Encode(Format::Text, r.families, out);
    auto z = Compress(Encoding::Gzip, out);
    benchmark::DoNotOptimize(z);
  }
}

BENCHMARK(BM_Gather)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_Encode, text, Format::Text)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_Encode, proto_delimited, Format::ProtoDelimited)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK_CAPTURE(BM_Encode, proto_compact_text, Format::ProtoCompactText)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK_CAPTURE(BM_Compress, gzip, Encoding::Gzip)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_Compress, zstd, Encoding::Zstd)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ScrapeTextGzip)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace plumeter::prom
