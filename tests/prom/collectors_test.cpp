/*
 * Exercises the process and runtime collectors through a registry, and the procfs parsers directly
 * on strings. Collector tests register first, then gather, and look at the families that come
 * back. One run reads a fixture tree, so values can be compared exactly; another reads the running
 * process, where only types and loose bounds can be known. The parser tests cover odd input that
 * the fixture run does not single out, such as command names with parentheses or truncated lines.
 */
#include "prom/collectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <map>

#include "prom/procfs.h"
#include "prom/registry.h"

namespace plumeter::prom {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const std::string kProc = std::string(PLUMETER_TEST_DIR) + "/prom/fixtures/proc";

// Maps each name to a pointer into r.families, so the result passed in must outlive the map. If a
// name occurred twice, the later family would win.
std::map<std::string, const Family*> ByName(const GatherResult& r) {
  std::map<std::string, const Family*> m;
  for (const auto& f : r.families) m[f.name] = &f;
  return m;
}

// The fixture holds raw kernel units, while the clock tick and page size come from the machine
// running the test, so the expected values are computed here. With 100 ticks a second, 200 ticks
// give 2 seconds of CPU time, and the start time is 1700000000 + 123.45.
TEST(ProcessCollector, ReadsEveryFigureFromItsFiles) {
  Registry reg;
  ASSERT_TRUE(reg.Register(NewProcessCollector(ProcPaths{kProc + "/self", kProc + "/stat"})));
  auto r = reg.Gather();
  ASSERT_FALSE(r.error) << r.error->message();
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  std::map<std::string, std::pair<MetricType, double>> got;
  for (const auto& f : r.families) {
    // Fatal, because metrics[0] is read next and needs at least one sample.
    ASSERT_EQ(f.metrics.size(), 1u) << f.name;
    EXPECT_TRUE(f.metrics[0].labels.empty());
    got[f.name] = {f.type, f.metrics[0].value};
  }
  using P = std::pair<MetricType, double>;
  // The matcher fails on a missing family and on an extra one, so a newly added process figure
  // must be listed here too. The virtual memory maximum is the largest 64-bit integer, which a
  // double rounds to 2^64.
  EXPECT_THAT(
      got,
      UnorderedElementsAre(
          Pair("process_cpu_seconds_total", P{MetricType::Counter, 200 / ticks}),
          Pair("process_open_fds", P{MetricType::Gauge, 3}),
          Pair("process_max_fds", P{MetricType::Gauge, 1024}),
          Pair("process_virtual_memory_bytes", P{MetricType::Gauge, 104857600}),
          Pair("process_virtual_memory_max_bytes", P{MetricType::Gauge, 18446744073709551615.0}),
          Pair("process_resident_memory_bytes", P{MetricType::Gauge, 2560 * page}),
          Pair("process_start_time_seconds", P{MetricType::Gauge, 1700000000 + 12345 / ticks}),
          Pair("process_network_receive_bytes_total", P{MetricType::Counter, 5001000}),
          Pair("process_network_transmit_bytes_total", P{MetricType::Counter, 2300})));
  EXPECT_EQ(ByName(r)["process_start_time_seconds"]->help,
            "Start time of the process since unix epoch in seconds.");
}

TEST(ProcessCollector, UnreadableFiguresAreLeftOutWithoutError) {
  Registry reg;
  // Registration succeeds although neither path exists; the missing files show only as an empty,
  // error-free gather.
  ASSERT_TRUE(reg.Register(NewProcessCollector(ProcPaths{kProc + "/missing", kProc + "/missing"})));
  auto r = reg.Gather();
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.families.empty());
}

TEST(StandardCollectors, OwnProcessServesAllFamiliesBesideEachOther) {
  Registry reg;
  ASSERT_TRUE(reg.Register(NewRuntimeCollector("1.2.3")));
  ASSERT_TRUE(reg.Register(NewProcessCollector()));
  // The refused registration must leave the registry usable: the gather below still succeeds with
  // one set of process families.
  auto again = reg.Register(NewProcessCollector());
  ASSERT_FALSE(again);  // the same families twice would fail every scrape
  auto r = reg.Gather();
  ASSERT_FALSE(r.error) << r.error->message();
  auto families = ByName(r);
  std::map<std::string, MetricType> kinds;
  for (const auto& [name, f] : families) kinds[name] = f->type;
  std::map<std::string, MetricType> want{
      {"process_cpu_seconds_total", MetricType::Counter},
      {"process_open_fds", MetricType::Gauge},
      {"process_max_fds", MetricType::Gauge},
      {"process_virtual_memory_bytes", MetricType::Gauge},
      {"process_virtual_memory_max_bytes", MetricType::Gauge},
      {"process_resident_memory_bytes", MetricType::Gauge},
      {"process_start_time_seconds", MetricType::Gauge},
      {"process_network_receive_bytes_total", MetricType::Counter},
      {"process_network_transmit_bytes_total", MetricType::Counter},
      {"plumeter_runtime_threads", MetricType::Gauge},
      {"plumeter_build_info", MetricType::Gauge},
  };
  // Sanitizers replace glibc's allocator, whose heap figures then cannot be read.
  struct mallinfo2 mi = ::mallinfo2();
  // arena counts bytes obtained by growing the heap and hblkhd those in mapped blocks. Both being
  // zero means glibc's allocator is not in use, so the heap families are not expected.
  if (mi.arena != 0 || mi.hblkhd != 0) {
    want["plumeter_runtime_heap_inuse_bytes"] = MetricType::Gauge;
    want["plumeter_runtime_heap_free_bytes"] = MetricType::Gauge;
  }
  ASSERT_EQ(kinds, want);
  // Asked before indexing, since operator[] on a map would insert a null pointer for an absent
  // family.
  if (families.contains("plumeter_runtime_heap_inuse_bytes")) {
    EXPECT_GT(families["plumeter_runtime_heap_inuse_bytes"]->metrics[0].value, 0);
  }
  EXPECT_GE(families["plumeter_runtime_threads"]->metrics[0].value, 1);
  EXPECT_GT(families["process_resident_memory_bytes"]->metrics[0].value, 0);
  const auto& info = families["plumeter_build_info"]->metrics[0];
  EXPECT_EQ(info.value, 1);
  ASSERT_EQ(info.labels.size(), 2u);
  EXPECT_EQ(info.labels[0].name, "compiler");
  EXPECT_FALSE(info.labels[0].value.empty());
  EXPECT_EQ(info.labels[1].value, "1.2.3");
}

// Fields must be counted from the last closing parenthesis, because the command name may itself
// hold spaces and parentheses. Here the name is "a) b) (c", so R is the state and 11 is the
// eleventh field after it. Counting from the first parenthesis would shift every figure by two
// places.
TEST(Procfs, SelfStatToleratesOddCommandNamesAndRefusesShortLines) {
  auto st =
      procfs::ParseSelfStat("1 (a) b) (c) R 0 0 0 0 0 0 0 0 0 0 11 22 0 0 0 0 3 0 44 55 66 0 0");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->utimeTicks, 11u);
  EXPECT_EQ(st->stimeTicks, 22u);
  EXPECT_EQ(st->numThreads, 3u);
  EXPECT_EQ(st->startTimeTicks, 44u);
  EXPECT_EQ(st->vsizeBytes, 55u);
  EXPECT_EQ(st->rssPages, 66u);
  EXPECT_FALSE(procfs::ParseSelfStat("1 (a) R 0 0 0"));
  EXPECT_FALSE(procfs::ParseSelfStat("no parenthesis"));
  // This line reaches as far as the resident page count, so the x in the user time position is the
  // sole reason for refusal.
  EXPECT_FALSE(procfs::ParseSelfStat("1 (a) R 0 0 0 0 0 0 0 0 0 0 x 22 0 0 0 0 3 0 44 55 66"));
}

TEST(Procfs, LimitsBootTimeAndNetDev) {
  // The first numeric column, the soft limit, is the one taken: 4096 rather than 8192. The word
  // "unlimited" becomes UINT64_MAX, and the near-match on the first line must not supply 7 as the
  // open file limit.
  auto limits = procfs::ParseLimits(
      "Max open filesystems      7      7     x\n"  // a longer name that merely starts alike
      "Max open files            unlimited            unlimited            files\n"
      "Max address space         4096                 8192                 bytes\n");
  EXPECT_EQ(limits.openFiles, UINT64_MAX);
  EXPECT_EQ(limits.addressSpace, 4096u);
  // A value that is neither a number nor "unlimited" leaves the field empty.
  EXPECT_FALSE(procfs::ParseLimits("Max open files  lots  lots files\n").openFiles);

  EXPECT_EQ(procfs::ParseBootTime("cpu 1 2\nbtime 42\n"), 42u);
  EXPECT_FALSE(procfs::ParseBootTime("cpu 1 2\n"));

  // Header lines alone yield no result, rather than totals of zero.
  EXPECT_FALSE(procfs::ParseNetDev("Inter-| Receive | Transmit\n face |bytes|bytes\n"));
  EXPECT_FALSE(procfs::ParseNetDev("  lo: 1 2 3\n"));  // truncated line: not a figure we trust
}

}  // namespace
}  // namespace plumeter::prom
