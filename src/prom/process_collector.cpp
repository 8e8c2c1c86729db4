/*
 * Reads the process's own files and the system stat file on each Collect and puts one sample per
 * value found. The parsing is left to procfs; this code converts units, ticks to seconds and pages
 * to bytes. A source that cannot be read or parsed costs only the samples that depend on it, and
 * the others are still put. The descriptors are members built with the collector, so they live as
 * long as the samples that borrow them require.
 */
#include <unistd.h>

#include "logger/logger.h"
#include "prom/collectors.h"
#include "prom/procfs.h"
#include "utils/file.h"

namespace plumeter::prom {
namespace {

class ProcessCollector : public Collector {
 public:
  explicit ProcessCollector(ProcPaths paths) : paths_(std::move(paths)) {}

  void Describe(const std::function<void(DescPtr)>& sink) override {
    // Keep this list in step with Collect: it names the nine descriptors used there.
    for (const auto& d : {cpu_, openFds_, maxFds_, vsize_, maxVsize_, rss_, startTime_, rx_, tx_}) {
      sink(d);
    }
  }

  void Collect(Sink& sink) override {
    auto put = [&](const DescPtr& desc, MetricType type, double value) {
      // The empty value list matches descriptors declared without labels. A refused sample is
      // logged and the remaining ones go on.
      auto m = NewConstMetric(desc, type, value, {});
      if (m) {
        sink.Put(std::move(m).value());
      } else {
        logger::Errorf("{}", m.error());
      }
    };
    if (auto text = utils::ReadFile(paths_.self + "/stat")) {
      if (auto st = procfs::ParseSelfStat(*text)) {
        // Converted before dividing so that fractions survive: 150 user and 75 system ticks at 100
        // per second give 2.25 seconds.
        double ticks = static_cast<double>(ticksPerSecond_);
        put(cpu_, MetricType::Counter,
            static_cast<double>(st->utimeTicks + st->stimeTicks) / ticks);
        put(vsize_, MetricType::Gauge, static_cast<double>(st->vsizeBytes));
        put(rss_, MetricType::Gauge,
            static_cast<double>(st->rssPages) * static_cast<double>(pageSize_));
        // The process start is counted in ticks since boot, so it needs the boot time: boot
        // 1700000000 plus 12345 ticks at 100 per second gives 1700000123.45. Without a boot time
        // only this sample is left out.
        auto procStat = utils::ReadFile(paths_.stat);
        if (auto boot = procStat ? procfs::ParseBootTime(*procStat) : std::nullopt) {
          put(startTime_, MetricType::Gauge,
              static_cast<double>(*boot) + static_cast<double>(st->startTimeTicks) / ticks);
        }
      }
    }
    if (auto n = procfs::CountDirEntries(paths_.self + "/fd")) {
      put(openFds_, MetricType::Gauge, static_cast<double>(*n));
    }
    if (auto text = utils::ReadFile(paths_.self + "/limits")) {
      auto limits = procfs::ParseLimits(*text);
      // An unlimited value arrives as UINT64_MAX, which a double rounds to 2^64, about 1.8e19.
      if (limits.openFiles) put(maxFds_, MetricType::Gauge, static_cast<double>(*limits.openFiles));
      if (limits.addressSpace) {
        put(maxVsize_, MetricType::Gauge, static_cast<double>(*limits.addressSpace));
      }
    }
    if (auto text = utils::ReadFile(paths_.self + "/net/dev")) {
      if (auto net = procfs::ParseNetDev(*text)) {
        put(rx_, MetricType::Counter, static_cast<double>(net->receiveBytes));
        put(tx_, MetricType::Counter, static_cast<double>(net->transmitBytes));
      }
    }
  }

 private:
  ProcPaths paths_;
  // sysconf returns -1 on failure; the fallback keeps the divisor in Collect positive.
  long ticksPerSecond_ = [] {
    long t = sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100;
  }();
  long pageSize_ = [] {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? p : 4096;
  }();
  // A name rejected by NewDesc would not stop construction; it would show up as a logged error on
  // each Collect.
  DescPtr cpu_ =
      NewDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {});
  DescPtr openFds_ = NewDesc("process_open_fds", "Number of open file descriptors.", {});
  DescPtr maxFds_ = NewDesc("process_max_fds", "Maximum number of open file descriptors.", {});
  DescPtr vsize_ = NewDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.", {});
  DescPtr maxVsize_ = NewDesc("process_virtual_memory_max_bytes",
                              "Maximum amount of virtual memory available in bytes.", {});
  DescPtr rss_ = NewDesc("process_resident_memory_bytes", "Resident memory size in bytes.", {});
  DescPtr startTime_ = NewDesc("process_start_time_seconds",
                               "Start time of the process since unix epoch in seconds.", {});
  DescPtr rx_ = NewDesc("process_network_receive_bytes_total",
                        "Number of bytes received by the process over the network.", {});
  DescPtr tx_ = NewDesc("process_network_transmit_bytes_total",
                        "Number of bytes sent by the process over the network.", {});
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector(ProcPaths paths) {
  return std::make_shared<ProcessCollector>(std::move(paths));
}

}  // namespace plumeter::prom
