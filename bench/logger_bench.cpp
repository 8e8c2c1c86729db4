// Lines per second through the process-wide logger into a rotating log file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formatter/formatter.h"
#include "logger/file_rotator.h"
#include "logger/logger.h"

namespace {

using namespace plumeter;

// A temporary directory holding the log, removed when the benchmark ends.
struct LogDirectory {
  LogDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the template has to
    // be a writable string.
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/plumeter-bench-XXXXXX";
    // The path is set only once the directory exists; an empty path tells the destructor and the
    // file benchmark that creation failed.
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    // 16 MiB files: rotations happen during a run, as in a busy daemon.
    logger::Init(logger::NewFileRotator(path + "/plumeter.log", 16 << 20, std::chrono::hours(24)),
                 "info");
  }
  ~LogDirectory() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

LogDirectory& TheLogDirectory() {
  // Built once, on the first call, even when eight benchmark threads arrive together.
  static LogDirectory dir;
  return dir;
}

void BM_LogLineToRotatingFile(benchmark::State& state) {
  if (TheLogDirectory().path.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    logger::Infof("scrape of {} done in {}ms, {} samples", "http://127.0.0.1:24220", 12, n++);
  }
  state.SetItemsProcessed(state.iterations());
}
// Rates use wall-clock time, since CPU time would leave out what threads spend blocked.
BENCHMARK(BM_LogLineToRotatingFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_DisabledDebugLine(benchmark::State& state) {
  // Called for its side effect: the logger is at info level before the loop, so the debug line is
  // below the threshold.
  TheLogDirectory();
  for (auto _ : state) logger::Debugf("never built {}", 42);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledDebugLine);

void BM_FormatFileLine(benchmark::State& state) {
  formatter::Formatter f;
  logger::Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.message = "scrape of http://127.0.0.1:24220 done in 12ms, 42 samples";
  entry.caller = logger::Caller{"/build/src/metrics/fluentd.cpp", 87};
  for (auto _ : state) benchmark::DoNotOptimize(f.Format(entry));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFileLine);

}  // namespace
