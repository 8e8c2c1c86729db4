/*
 * Follows CPU figures from the text of /proc/stat to exported gauges. ProcStatFile reads the file
 * whole, parseProcStat turns its lines into names with a busy percentage, and Cpu hands one gauge
 * per parsed line to a sink. Fixtures and literal text give exact expected values, while the tests
 * on the machine's real file can check only shape and range. A read error is returned by
 * ProcStatFile, whereas Cpu logs it and delivers no metrics.
 */
#include "metrics/cpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

#include "metrics/proc_stat.h"
#include "test_support.h"

namespace plumeter::metrics {
namespace {

using ::testing::HasSubstr;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string fixture(const std::string& name) {
  return std::string(PLUMETER_TEST_DIR) + "/fixtures/proc_stat/" + name;
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed read
// the list is empty, so callers check its size before they index it.
std::vector<CpuUsage> parseFixture(const std::string& name) {
  const auto text = ProcStatFile(fixture(name)).Read();
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.has_value() ? parseProcStat(text.value()) : std::vector<CpuUsage>{};
}

TEST(ParseProcStat, WorkedExample) {
  const auto got = parseFixture("example");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "cpu");
  // This is the mean of the two values below, (34 + 34.72) / 2, as happens when both CPUs have the
  // same total.
  EXPECT_DOUBLE_EQ(got[0].value, 34.36);
  EXPECT_EQ(got[1].name, "cpu0");
  EXPECT_DOUBLE_EQ(got[1].value, 34);
  EXPECT_EQ(got[2].name, "cpu1");
  EXPECT_DOUBLE_EQ(got[2].value, 34.72);
}

TEST(ParseProcStat, FieldRulesAndSpecialValues) {
  const auto got = parseFixture("edge_cases");
  std::vector<std::string> names;
  for (const auto& u : got) names.push_back(u.name);
  // Seven fields, a leading blank and a line not starting with "cpu" are skipped.
  ASSERT_THAT(
      names, ::testing::ElementsAre("cpu", "cpu_idle_only", "cpu_busy_only", "cpu_all_zero",
                                    "cpu_signed", "cpu_overflow", "cpu_wraps_to_zero", "cpu_tabs"));
  EXPECT_DOUBLE_EQ(got[0].value, 60);   // exactly eight fields are enough
  EXPECT_DOUBLE_EQ(got[1].value, 0);    // only idle counts
  EXPECT_DOUBLE_EQ(got[2].value, 100);  // idle is 0
  // Idle and total are both 0, and the resulting 0/0 is passed on as NaN, not replaced by a
  // number.
  EXPECT_TRUE(std::isnan(got[3].value));
  EXPECT_DOUBLE_EQ(got[4].value, 0);                          // +5 reads as 0, idle 5 of 5
  EXPECT_DOUBLE_EQ(got[5].value, 100);                        // user is 2^64-1, idle 0
  // The sign shows that idle is not subtracted in unsigned arithmetic: there 0 - 1 would wrap to a
  // huge positive number and give plus infinity.
  EXPECT_TRUE(std::isinf(got[6].value) && got[6].value < 0);  // total wrapped to 0, idle 1
  EXPECT_DOUBLE_EQ(got[7].value, 25);
}

// The literals are split after the hex escapes because an escape takes in all hex digits that
// follow: \x80 directly before 3 would be read as \x803.
TEST(ParseProcStat, LineAndFieldSplitting) {
  // CR before LF is white space; Unicode spaces separate fields; no final line feed needed.
  const auto got = parseProcStat(
      "cpu 1 0 0 1 0 0 0\r\ncpu9\xE3\x80\x80"
      "3\xC2\xA0"
      "0\xE2\x80\x89"
      "0 1 0 0 0\ncpuN 1 2");
  // The last line, "cpuN 1 2", has only three fields and is dropped.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "cpu");
  // The fourth counter is idle: the total is 1 + 1 = 2 with 1 idle, so half is busy. For cpu9 it
  // is 3 busy of 4, hence 75.
  EXPECT_DOUBLE_EQ(got[0].value, 50);
  EXPECT_EQ(got[1].name, "cpu9");
  EXPECT_DOUBLE_EQ(got[1].value, 75);
  EXPECT_TRUE(parseProcStat("").empty());
  EXPECT_TRUE(parseProcStat("\n\n").empty());
}

TEST(ParseCounter, DigitsOnlyWithLeftToRightOverflowRule) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"123456789012345678901234", kMax},
      {"99999999999999999999x", kMax},  // overflow met before the bad character
      {"9x999999999999999999999", 0},   // bad character met first
      {"+5", 0},
      {"-1", 0},
      {"1_000", 0},
      {"1,000", 0},
      {"12a", 0},
      {"\xD9\xA3", 0},  // an Arabic-Indic digit is not a decimal digit here
  };
  // The first problem met from the left decides. The row of nines passes 2^64-1 at its twentieth
  // digit, before the x is seen, and stays at the maximum. "12a" gives 0, not the 12 read so far.
  for (const auto& [field, want] : cases) EXPECT_EQ(parseCounter(field), want) << field;
}

TEST(ReadProcStat, MissingFileIsAnError) {
  const auto got = ProcStatFile(fixture("does_not_exist")).Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), HasSubstr("does_not_exist"));
}

TEST(ReadProcStat, RealFileHasTheAllCpuLine) {
  const auto text = ProcStatFile().Read();
  ASSERT_TRUE(text.has_value()) << text.error().message();
  const auto got = parseProcStat(text.value());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].name, "cpu");
  // NaN fails this comparison too, so the check also rules out a line whose counters are all zero.
  EXPECT_GE(got[0].value, 0);
  EXPECT_LE(got[0].value, 100);
}

TEST(ProcStatFile, EveryReadIsTheWholeFileAsItIsThen) {
  // Larger than the first read's room, so the read grows.
  char dir[] = "/tmp/plumeter-proc-stat-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/stat";
  const auto write = [&](const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  std::string big;
  for (int i = 0; big.size() < 40000; ++i) big += "cpu" + std::to_string(i) + " 1 2 3 4 5 6 7 8\n";
  write(big);
  ProcStatFile file(path);
  auto got = file.Read();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got.value(), big);
  // Read again from the start: what the file holds now, not what is left of the last read.
  write("cpu 1 2 3 4 5 6 7 8\n");
  // The file was truncated and rewritten under the same path, and the same object reads it again.
  // Nothing of the earlier 40000 bytes may remain behind the 20 new ones.
  got = file.Read();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got.value(), "cpu 1 2 3 4 5 6 7 8\n");
  std::remove(path.c_str());
  ::rmdir(dir);

  ProcStatFile missing(fixture("does_not_exist"));
  for (int i = 0; i < 2; ++i) {  // a failed open is tried again
    const auto err = missing.Read();
    ASSERT_FALSE(err.has_value());
    EXPECT_THAT(err.error().message(), HasSubstr("does_not_exist"));
  }
}

TEST(ProcStatFile, ConcurrentReadsOfTheRealFileEachGetOneWholeVersion) {
  // One object is shared by all the threads, so any state it keeps between reads is under test as
  // well.
  ProcStatFile file;
  const auto first = file.Read();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // This count is the reference for every thread; it holds as long as the set of online CPUs stays
  // the same.
  const size_t lines = parseProcStat(first.value()).size();
  ASSERT_GT(lines, 0u);
  // The threads only count failures, and the one assertion on the total runs after they have been
  // joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto text = file.Read();
        // A read that mixed two versions would cut a line or repeat lines.
        if (!text.has_value() || text.value().empty() || text.value().back() != '\n' ||
            parseProcStat(text.value()).size() != lines ||
            text.value().find("intr ") == std::string::npos) {
          ++bad;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(CpuCollect, OneGaugePerLineInFileOrder) {
  // Plain testing:: names the project's own helpers here; googletest is written ::testing.
  testing::VectorSink sink;
  Cpu cpu(NewMetrics("cpu_usage", "cpu usage", {"name"}), fixture("example"));
  cpu.Collect(sink);
  ASSERT_EQ(sink.metrics.size(), 3u);
  const std::vector<std::string> names = {"cpu", "cpu0", "cpu1"};
  for (size_t i = 0; i < 3; ++i) {
    const auto& m = sink.metrics[i];
    EXPECT_EQ(m.desc->fqName, "cpu_usage");
    EXPECT_EQ(m.type, prom::MetricType::Gauge);
    EXPECT_EQ(m.labels, (prom::Labels{{"name", names[i]}}));
  }
  EXPECT_DOUBLE_EQ(sink.metrics[2].value, 34.72);
}

TEST(CpuCollect, UnreadableFileWarnsAndGivesNothing) {
  testing::LogCapture log;
  testing::VectorSink sink;
  Cpu cpu(NewMetrics("cpu_usage", "cpu usage", {"name"}), fixture("does_not_exist"));
  cpu.Collect(sink);
  EXPECT_TRUE(sink.metrics.empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[WARNING]"));
  // The words "Read /proc/stat failed" are fixed text: they appear although the path being read is
  // a fixture.
  EXPECT_THAT(lines[0], HasSubstr("Read /proc/stat failed: open "));
}

TEST(CpuCollect, InvalidUtf8NameIsLoggedAndSkipped) {
  const std::string path = ::testing::TempDir() + "/proc_stat_bad_name";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The byte FF cannot occur in UTF-8. Both lines have enough fields to be parsed, so the bad
    // name is rejected only when its gauge is made. It stands first to show that the lines after
    // it are still collected.
    std::fputs("cpu\xFF 1 0 0 1 0 0 0\ncpu1 1 0 0 1 0 0 0\n", f);
    std::fclose(f);
  }
  testing::LogCapture log;
  testing::VectorSink sink;
  Cpu cpu(NewMetrics("cpu_usage", "cpu usage", {"name"}), path);
  cpu.Collect(sink);
  ASSERT_EQ(sink.metrics.size(), 1u);
  EXPECT_EQ(sink.metrics[0].labels[0].value, "cpu1");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[ERROR]"));
  EXPECT_THAT(lines[0], HasSubstr("is not valid UTF-8"));
}

}  // namespace
}  // namespace plumeter::metrics
