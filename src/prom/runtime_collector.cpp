/*
 * Reports the exporter's own process as gauges: its thread count, its heap use and a constant 1
 * whose labels carry the build details. Each Collect reads the sources afresh and hands the sink
 * one sample per figure. A source that cannot be read leaves out its own samples, and the rest
 * still go out.
 */
#include <fmt/format.h>
#include <malloc.h>

#include "logger/logger.h"
#include "prom/collectors.h"
#include "prom/procfs.h"
#include "utils/file.h"

namespace plumeter::prom {
namespace {

// Clang defines __GNUC__ too, so it has to be tested first; otherwise a clang build would report
// itself as gcc.
std::string CompilerName() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

class RuntimeCollector : public Collector {
 public:
  // An empty heap is replaced by ReadLibcHeap here, which is why Collect calls heap_ without
  // testing it.
  RuntimeCollector(std::string version, HeapReader heap)
      : version_(std::move(version)), heap_(heap ? std::move(heap) : HeapReader(ReadLibcHeap)) {}

  void Describe(const std::function<void(DescPtr)>& sink) override {
    for (const auto& d : {threads_, heapInuse_, heapFree_, buildInfo_}) sink(d);
  }

  void Collect(Sink& sink) override {
    // A sample that cannot be built is logged and skipped, so the ones after it are still
    // delivered.
    auto put = [&](const DescPtr& desc, double value, const std::vector<std::string>& labels = {}) {
      auto m = NewConstMetric(desc, MetricType::Gauge, value, labels);
      if (m) {
        sink.Put(std::move(m).value());
      } else {
        logger::Errorf("{}", m.error());
      }
    };
    if (auto text = utils::ReadFile("/proc/self/stat")) {
      if (auto st = procfs::ParseSelfStat(*text))
        put(threads_, static_cast<double>(st->numThreads));
    }
    // Without figures both heap gauges are absent from this gather.
    if (const auto heap = heap_()) {
      put(heapInuse_, heap->inuse);
      put(heapFree_, heap->free);
    }
    // The values follow the order of the label names in buildInfo_: compiler, then version.
    put(buildInfo_, 1, {compiler_, version_});
  }

 private:
  std::string version_;
  HeapReader heap_;
  std::string compiler_ = CompilerName();
  DescPtr threads_ =
      NewDesc("plumeter_runtime_threads", "Number of threads of the exporter process.", {});
  DescPtr heapInuse_ =
      NewDesc("plumeter_runtime_heap_inuse_bytes",
              "Heap bytes allocated and in use, including mmap-served chunks.", {});
  DescPtr heapFree_ = NewDesc("plumeter_runtime_heap_free_bytes",
                              "Heap bytes held by the allocator but free for reuse.", {});
  DescPtr buildInfo_ = NewDesc("plumeter_build_info",
                               "A constant 1, labeled with the compiler and the version of the "
                               "exporter build.",
                               {"compiler", "version"});
};

}  // namespace

std::optional<HeapFigures> ReadLibcHeap() {
  // Sums over all of the allocator's arenas; chunks served by mmap count as in use. When
  // another allocator has replaced glibc's (jemalloc, a sanitizer), the figures are all zero:
  // they cannot be read, so they are left out rather than reported as 0.
  const struct mallinfo2 mi = ::mallinfo2();
  // Both fields are tested because a heap served only by mmap has an empty arena but real figures.
  if (mi.arena == 0 && mi.hblkhd == 0) return std::nullopt;
  // With 3000 bytes used in the arenas and 1000 in mmap-served chunks, the first figure is 4000.
  return HeapFigures{static_cast<double>(mi.uordblks + mi.hblkhd),
                     static_cast<double>(mi.fordblks)};
}

std::shared_ptr<Collector> NewRuntimeCollector(std::string version, HeapReader heap) {
  return std::make_shared<RuntimeCollector>(std::move(version), std::move(heap));
}

}  // namespace plumeter::prom
