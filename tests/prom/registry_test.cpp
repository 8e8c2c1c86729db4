/*
 * Runs collectors through a registry and checks what a gather returns: families in name order,
 * samples in label order, and an error that sums up what was refused. Most tests put samples into
 * a sink from a lambda and use the sample values as numbers, to tell which samples survived and in
 * what order. Result and error come back together, since a faulty or repeated sample is dropped
 * while the good ones stay, so tests often check both. Samples come from NewConstMetric where they
 * should be valid and from Sample where a fault has to reach the gather. The last tests cover
 * registration and gathers on several threads.
 */
#include "prom/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "test_collectors.h"

namespace plumeter::prom {
namespace {

using ::testing::ElementsAre;
using testing::FuncCollector;
using testing::Sample;

// Gathers once from a new registry whose sole collector is f. The registry is destroyed on return,
// before the caller reads the result, while the descriptors must be kept alive by the caller
// because samples point to them. f may capture the caller's locals by reference, as it runs before
// this returns.
GatherResult GatherOf(std::function<void(Sink&)> f) {
  Registry reg;
  // An ASSERT would not compile here, since it returns without a value and this function has to
  // return a result.
  EXPECT_TRUE(reg.Register(std::make_shared<FuncCollector>(std::move(f))));
  return reg.Gather();
}

// Keeps the order of the result, so a test can check the order of the families as well as which
// ones are there.
std::vector<std::string> Names(const GatherResult& r) {
  std::vector<std::string> names;
  for (const auto& f : r.families) names.push_back(f.name);
  return names;
}

// The label values of a sample in label-name order.
std::vector<std::string> LabelValues(const Metric& m) {
  std::vector<std::string> values;
  for (const auto& l : m.labels) values.emplace_back(l.value);
  return values;
}

// Having no collectors counts as success: the result is empty and carries no error.
TEST(Gather, EmptyRegistryGathersNothing) {
  Registry reg;
  auto r = reg.Gather();
  EXPECT_TRUE(r.families.empty());
  EXPECT_FALSE(r.error);
}

TEST(Gather, OrdersFamiliesByNameAndSamplesByLabelValuesInNameOrder) {
  auto cpu = NewDesc("cpu_usage", "cpu usage", {"name"});
  auto fluentd = NewDesc("fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"});
  auto status = NewDesc("exporter_status", "exporter status", {});
  // Nothing is put under this descriptor. Its name would sort first, so a family made without
  // samples would show up at the front of the list below.
  auto never = NewDesc("a_never_collected", "nothing", {});
  Registry reg;
  // The lambda holds the descriptors by reference; they are declared before reg and so outlive it
  // and the samples.
  ASSERT_TRUE(reg.Register(std::make_shared<FuncCollector>([&](Sink& s) {
    s.Put(NewConstMetric(cpu, MetricType::Gauge, 1, {"cpu1"}).value());
    s.Put(NewConstMetric(cpu, MetricType::Gauge, 2, {"cpu"}).value());
    s.Put(NewConstMetric(cpu, MetricType::Gauge, 3, {"cpu10"}).value());
    // plugin_category sorts before plugin_id, so it decides first.
    s.Put(NewConstMetric(fluentd, MetricType::Gauge, 1, {"a", "output", "x"}).value());
    s.Put(NewConstMetric(fluentd, MetricType::Gauge, 2, {"b", "filter", "x"}).value());
    s.Put(NewConstMetric(fluentd, MetricType::Gauge, 3, {"B", "output", "x"}).value());
    s.Put(NewConstMetric(status, MetricType::Gauge, 1, {}).value());
  })));
  auto r = reg.Gather();
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_THAT(Names(r), ElementsAre("cpu_usage", "exporter_status", "fluentd_info"));
  auto values = [](const Family& f) {
    std::vector<double> v;
    for (const auto& m : f.metrics) v.push_back(m.value);
    return v;
  };
  EXPECT_THAT(values(r.families[0]), ElementsAre(2, 1, 3));  // "cpu" < "cpu1" < "cpu10"
  // Values compare as bytes, without regard to letter case: "B" is 0x42 and "a" is 0x61, so
  // output/B comes before output/a.
  EXPECT_THAT(values(r.families[2]), ElementsAre(2, 3, 1));  // filter/b, output/B, output/a
  // The two spaces must come through as given.
  EXPECT_EQ(r.families[2].help, "fluentd  info");
}

// Label values chosen to trip a comparison that looks at fixed-size prefixes: empty values, NUL
// bytes (also at the end), values that are prefixes of each other, equal first 16 bytes, bytes
// above 0x7f, and repeats.
TEST(Gather, OrderMatchesAPlainTupleOrderForAwkwardValues) {
  // Padded with zeros to a fixed width, "a" and "a\0" look the same, and so do the last two
  // entries; their lengths alone tell them apart. The explicit lengths keep the NUL bytes, which a
  // bare literal would lose.
  const std::vector<std::string> pool{"",
                                      "a",
                                      "ab",
                                      std::string("a\0", 2),
                                      std::string("a\0b", 3),
                                      std::string("\0", 1),
                                      "\x7f",
                                      "\xc3\xa9",
                                      "object:0123456789abcdef",
                                      "object:0123456789abcdeg",
                                      "object:0123456789",
                                      "object:012345678",
                                      "0123456789abcdef",
                                      std::string("0123456789abcdef\0", 17)};
  // The pool has 14 values, so with one label the 600 rows hold at most 14 distinct series and
  // nearly all are repeats, while four labels allow 38,416 combinations and repeats become rare.
  for (const size_t labels : {1u, 3u, 4u}) {
    std::vector<std::string> names;
    // The names l0 to l3 sort in the order they are made, so a row's values are already in
    // label-name order and rows can be compared directly as vectors.
    for (size_t j = 0; j < labels; ++j) names.push_back("l" + std::to_string(j));
    auto desc = NewDesc("m", "h", names);
    std::vector<std::vector<std::string>> rows;
    // A fixed seed and the defined wraparound of unsigned arithmetic give the same rows on every
    // run. The check at the end that a repeat was reported relies on this, as it needs at least
    // one repeat for each label count.
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      // The lowest bits of such a generator have short cycles, the very lowest just alternating
      // between 0 and 1, so eight bits are dropped before the remainder is taken.
      return (seed >> 8) % pool.size();
    };
    for (int i = 0; i < 600; ++i) {
      std::vector<std::string> row;
      for (size_t j = 0; j < labels; ++j) row.push_back(pool[next()]);
      rows.push_back(row);
    }
    auto r = GatherOf([&](Sink& s) {
      for (size_t i = 0; i < rows.size(); ++i) {
        // The value is the row number, which lets the checks below trace a sample back to its row
        // after sorting. A double holds such small integers exactly.
        s.Put(NewConstMetric(desc, MetricType::Gauge, static_cast<double>(i), rows[i]).value());
      }
    });
    // Expected: a stable sort on the value tuples, the later of two equal series dropped.
    std::vector<size_t> want(rows.size());
    std::iota(want.begin(), want.end(), size_t{0});
    // std::string compares bytes as unsigned, so "\xc3\xa9" is expected after "\x7f". A comparison
    // using signed char would put it first.
    std::stable_sort(want.begin(), want.end(),
                     [&](size_t a, size_t b) { return rows[a] < rows[b]; });
    // unique keeps the first of each run of equal rows. The stable sort left those in arrival
    // order, so this is the earliest sample, the one the gather must keep too.
    want.erase(std::unique(want.begin(), want.end(),
                           [&](size_t a, size_t b) { return rows[a] == rows[b]; }),
               want.end());
    ASSERT_EQ(r.families.size(), 1u);
    std::vector<size_t> got;
    for (const auto& m : r.families[0].metrics) {
      got.push_back(static_cast<size_t>(m.value));
      // The order of the numbers alone would not reveal labels that ended up on another sample, so
      // the labels are compared with the row as well.
      EXPECT_EQ(LabelValues(m), rows[got.back()]) << labels << " labels, sample " << m.value;
    }
    EXPECT_EQ(got, want) << labels << " labels";
    EXPECT_TRUE(r.error) << "the repeated series must be reported";
  }
}

// A large family's sorted order is remembered from one gather to the next; every round below
// must come out as if sorted afresh, whether the remembered order still fits or not.
TEST(Gather, RememberedOrderNeverReplacesTheRealOne) {
  // Every round uses this same descriptor but a new registry from GatherOf, so an order remembered
  // between rounds has to be kept somewhere that outlives a registry.
  auto desc = NewDesc("remembered", "h", {"id", "kind"});
  auto rowsOf = [](int n, int shift) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i) {
      // 37 shares no factor with 200 or 201, so each number below n comes up exactly once: for n =
      // 200 and shift 0, rows 5 and 6 get 185 and 22. A size that is a multiple of 37 would create
      // repeated series the rounds do not plan for.
      const int k = (i * 37 + shift) % n;  // a fixed shuffle of 0..n-1
      // The numbers are not padded, so ids sort as text and "p10" comes before "p2".
      rows.push_back({"p" + std::to_string(k), k % 2 ? "b" : "a"});
    }
    return rows;
  };
  struct Round {
    const char* what;
    std::vector<std::vector<std::string>> rows;
  };
  // The sequence matters, as each round follows one that differs from it in a single respect or
  // not at all. Moving or removing a round changes what the next one is tested against.
  std::vector<Round> rounds{{"first", rowsOf(200, 0)},
                            {"same again", rowsOf(200, 0)},
                            {"same samples, other arrival order", rowsOf(200, 5)},
                            {"one more sample", rowsOf(201, 0)},
                            {"same size, one value changed", rowsOf(201, 0)},
                            {"a repeated series", rowsOf(201, 0)}};
  // Row 7 held "p58", since 7 * 37 % 201 = 58. "p00" is an id no other row has, and it sorts right
  // after "p0", so the sample has to move far forward while the family keeps its size.
  rounds[4].rows[7][0] = "p00";
  // Row 9 becomes a copy of row 3, "p111", so sample 9 must be dropped and 200 of the 201 samples
  // remain.
  rounds[5].rows[9] = rounds[5].rows[3];
  for (const auto& round : rounds) {
    auto r = GatherOf([&](Sink& s) {
      for (size_t i = 0; i < round.rows.size(); ++i) {
        s.Put(
            NewConstMetric(desc, MetricType::Gauge, static_cast<double>(i), round.rows[i]).value());
      }
    });
    // Label names sort as id < kind, so rows compare as they stand.
    std::vector<size_t> want(round.rows.size());
    std::iota(want.begin(), want.end(), size_t{0});
    std::stable_sort(want.begin(), want.end(),
                     [&](size_t a, size_t b) { return round.rows[a] < round.rows[b]; });
    want.erase(std::unique(want.begin(), want.end(),
                           [&](size_t a, size_t b) { return round.rows[a] == round.rows[b]; }),
               want.end());
    ASSERT_EQ(r.families.size(), 1u) << round.what;
    std::vector<size_t> got;
    for (const auto& m : r.families[0].metrics) {
      got.push_back(static_cast<size_t>(m.value));
      EXPECT_EQ(LabelValues(m), round.rows[got.back()]) << round.what << ", sample " << m.value;
    }
    EXPECT_EQ(got, want) << round.what;
    // An error is expected exactly when a row was dropped, which happens in the last round alone;
    // a remembered order must neither hide a repeat nor report a false one.
    EXPECT_EQ(r.error.has_value(), want.size() < round.rows.size()) << round.what;
  }
}

TEST(Gather, RepeatedSeriesDropsTheLaterSampleButKeepsTheRest) {
  auto fluentd = NewDesc("fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"});
  auto status = NewDesc("exporter_status", "exporter status", {});
  auto r = GatherOf([&](Sink& s) {
    s.Put(NewConstMetric(fluentd, MetricType::Gauge, 1, {"p", "output", "t"}).value());
    s.Put(NewConstMetric(fluentd, MetricType::Gauge, 2, {"p", "output", "t"}).value());
    s.Put(NewConstMetric(status, MetricType::Gauge, 1, {}).value());
  });
  ASSERT_TRUE(r.error);
  // The message shows the dropped sample, with value 2, and lists its labels in name order, so
  // plugin_category stands before plugin_id although the descriptor names them the other way
  // round.
  EXPECT_EQ(r.error->message(),
            "collected metric \"fluentd_info\" { label:<name:\"plugin_category\" value:\"output\" "
            "> label:<name:\"plugin_id\" value:\"p\" > label:<name:\"type\" value:\"t\" > "
            "gauge:<value:2 >} was collected before with the same name and label values");
  // The repeat costs neither its own family nor the one collected after it.
  ASSERT_THAT(Names(r), ElementsAre("exporter_status", "fluentd_info"));
  ASSERT_EQ(r.families[1].metrics.size(), 1u);
  EXPECT_EQ(r.families[1].metrics[0].value, 1);  // the first one collected stays
}

// Every check, one faulty sample each, after a good sample that creates the family "m".
TEST(Gather, ChecksEverySampleWithItsErrorText) {
  // The descriptors named "m" differ from this one in a single part each, the help text or the
  // label names, so that a sample fails on the check its case is meant for.
  auto good = NewDesc("m", "help", {"a"});
  auto otherHelp = NewDesc("m", "other", {"a"});
  auto noLabels = NewDesc("m", "help", {});
  auto broken = NewDesc("bad name", "h", {});
  auto quantileLabel = NewDesc("s", "help", {"quantile"});
  using L = Labels;
  struct Case {
    std::string name;
    Metric sample;
    std::string error;
  } cases[] = {
      {"construction error", Sample(broken, MetricType::Gauge, 1),
       R"("bad name" is not a valid metric name)"},
      {"help differs", Sample(otherHelp, MetricType::Gauge, 1, L{{"a", "y"}}),
       R"(collected metric m label:<name:"a" value:"y" > gauge:<value:1 > has help "other" but should have "help")"},
      {"kind differs", Sample(good, MetricType::Counter, 1, L{{"a", "y"}}),
       R"(collected metric m label:<name:"a" value:"y" > counter:<value:1 > should be a Gauge)"},
      {"label twice", Sample(noLabels, MetricType::Gauge, 1, L{{"b", "1"}, {"b", "2"}}),
       R"(collected metric "m" { label:<name:"b" value:"1" > label:<name:"b" value:"2" > gauge:<value:1 >} has two or more labels with the same name: b)"},
      {"invalid label name", Sample(noLabels, MetricType::Gauge, 1, L{{"__b", "1"}}),
       R"(collected metric "m" { label:<name:"__b" value:"1" > gauge:<value:1 >} has a label with an invalid name: __b)"},
      {"label value not UTF-8", Sample(good, MetricType::Gauge, 0.5, L{{"a", "\xc3("}}),
       R"(collected metric "m" { label:<name:"a" value:"\xc3(" > gauge:<value:0.5 >} has a label named "a" whose value is not utf8: "\xc3(")"},
      // Label names from the descriptor are checked at construction; this one is wrong only
      // for the kind of sample.
      {"descriptor's quantile label on a summary",
       Sample(quantileLabel, MetricType::Summary, 1, L{{"quantile", "1"}}),
       R"(collected metric "s" { label:<name:"quantile" value:"1" > summary:<sample_count:0 sample_sum:1 >} must not have an explicit "quantile" label)"},
      {"series repeated", Sample(good, MetricType::Gauge, 3, L{{"a", "x"}}),
       R"(collected metric "m" { label:<name:"a" value:"x" > gauge:<value:3 >} was collected before with the same name and label values)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = GatherOf([&](Sink& s) {
      // The good sample goes first and so sets the help and kind that the next one is measured
      // against. Its label a="x" is also the series that the last case repeats.
      s.Put(Sample(good, MetricType::Gauge, 1, L{{"a", "x"}}));
      s.Put(c.sample);
    });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), c.error);
    // Just "m" is left, holding the good sample. In the summary case the refused sample was the
    // only one of "s", so that family is missing from the result.
    ASSERT_EQ(r.families.size(), 1u);
    EXPECT_EQ(r.families[0].metrics.size(), 1u);
  }
}

TEST(Gather, EmptyMetricAndKindOfEachFamily) {
  auto desc = NewDesc("m", "help", {});
  // With kind 42 there is nothing to print after the colon, and no family is left behind.
  auto r = GatherOf([&](Sink& s) { s.Put(Sample(desc, static_cast<MetricType>(42), 1)); });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "empty metric collected: ");
  EXPECT_TRUE(r.families.empty());

  // Both samples share one descriptor, so name, help and labels agree and the kind is the sole
  // difference. The first sample fixes the family's kind, and the gauge that follows is refused.
  struct Case {
    MetricType first, second;
    std::string phrase;
  } cases[] = {
      {MetricType::Counter, MetricType::Gauge, "should be a Counter"},
      {MetricType::Summary, MetricType::Gauge, "should be a Summary"},
      {MetricType::Untyped, MetricType::Gauge, "should be Untyped"},
      {MetricType::Histogram, MetricType::Gauge, "should be a Histogram"},
  };
  for (const auto& c : cases) {
    auto res = GatherOf([&](Sink& s) {
      s.Put(Sample(desc, c.first, 1));
      s.Put(Sample(desc, c.second, 1));
    });
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error->message(), "collected metric m gauge:<value:1 > " + c.phrase);
  }
}

// In the Prometheus text format a summary "x" also writes x_sum and x_count, and a histogram
// writes x_bucket besides, so another family with such a name would get mixed up with them. The
// cases try both arrival orders. They also check what must be allowed: x_bucket next to a summary,
// and x_count next to a plain gauge.
TEST(Gather, NameClashesWithSummariesAndHistograms) {
  struct Case {
    std::string first;
    MetricType firstType;
    std::string second;
    MetricType secondType;
    std::string error;  // empty: no clash
  } cases[] = {
      {"x", MetricType::Summary, "x_count", MetricType::Gauge,
       R"(collected metric named "x_count" collides with previously collected summary named "x")"},
      {"x", MetricType::Summary, "x_sum", MetricType::Gauge,
       R"(collected metric named "x_sum" collides with previously collected summary named "x")"},
      {"x", MetricType::Summary, "x_bucket", MetricType::Gauge, ""},
      {"x", MetricType::Histogram, "x_bucket", MetricType::Gauge,
       R"(collected metric named "x_bucket" collides with previously collected histogram named "x")"},
      {"x", MetricType::Gauge, "x_count", MetricType::Gauge, ""},
      {"x_sum", MetricType::Gauge, "x", MetricType::Summary,
       R"(collected histogram or summary named "x" collides with previously collected metric named "x_sum")"},
      {"x_count", MetricType::Gauge, "x", MetricType::Histogram,
       R"(collected histogram or summary named "x" collides with previously collected metric named "x_count")"},
      {"x_bucket", MetricType::Gauge, "x", MetricType::Histogram,
       R"(collected histogram named "x" collides with previously collected metric named "x_bucket")"},
      {"x_bucket", MetricType::Gauge, "x", MetricType::Summary, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    // Both descriptors are declared before r and so outlive the samples in it, which point to
    // them.
    const auto first = NewDesc(c.first, "h", {});
    const auto second = NewDesc(c.second, "h", {});
    auto r = GatherOf([&](Sink& s) {
      s.Put(Sample(first, c.firstType, 1));
      s.Put(Sample(second, c.secondType, 1));
    });
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << r.error->message();
      EXPECT_EQ(r.families.size(), 2u);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->message(), c.error);
      // The family that arrived first stays, even if the later one is the summary or histogram
      // whose suffix is at stake.
      EXPECT_THAT(Names(r), ElementsAre(c.first));
    }
  }
}

// The repeat of sample 2 comes to light when sorting, after sample 3 has already been refused, yet
// it is listed first. Errors are therefore placed by the arrival of their sample, not by the
// moment they are found.
TEST(Gather, SeveralErrorsAreListedInArrivalOrder) {
  auto desc = NewDesc("m", "help", {"a"});
  auto r = GatherOf([&](Sink& s) {
    s.Put(Sample(desc, MetricType::Gauge, 1, {{"a", "z"}}));
    s.Put(Sample(desc, MetricType::Gauge, 2, {{"a", "z"}}));     // repeated: found when sorting
    s.Put(Sample(desc, MetricType::Gauge, 3, {{"a", "\xff"}}));  // found on arrival
  });
  ASSERT_TRUE(r.error);
  // With two errors the text gets a count line and one "* " entry per error; a single error, as in
  // the tests above, is given without either.
  EXPECT_EQ(r.error->message(),
            "2 error(s) occurred:\n"
            "* collected metric \"m\" { label:<name:\"a\" value:\"z\" > gauge:<value:2 >} was "
            "collected before with the same name and label values\n"
            "* collected metric \"m\" { label:<name:\"a\" value:\"\\xff\" > gauge:<value:3 >} has "
            "a label named \"a\" whose value is not utf8: \"\\xff\"");
}

TEST(Gather, FamilyWhoseOnlySampleFailedIsLeftOut) {
  const auto desc = NewDesc("m", "help", {});
  // The byte 0xff cannot occur in UTF-8, so the sample is refused, and the result must not show
  // "m" as a family without samples.
  auto r = GatherOf([&](Sink& s) { s.Put(Sample(desc, MetricType::Gauge, 1, {{"b", "\xff"}})); });
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(r.families.empty());
}

// Once sorted by name, the samples are a="2", b="1" and a="2", c="1". Their values are the same
// sequence, 2 then 1, so a comparison of values alone would wrongly drop the second as a repeat.
TEST(Gather, UnsortedHandMadeLabelsAreSortedAndDistinctNamesAreDistinctSeries) {
  auto desc = NewDesc("m", "help", {});
  auto r = GatherOf([&](Sink& s) {
    s.Put(Sample(desc, MetricType::Gauge, 1, {{"b", "1"}, {"a", "2"}}));
    s.Put(
        Sample(desc, MetricType::Gauge, 2, {{"a", "2"}, {"c", "1"}}));  // same values, other names
  });
  ASSERT_FALSE(r.error) << r.error->message();
  // Guards the indexing below, which would read past the end if a sample had been dropped.
  ASSERT_EQ(r.families[0].metrics.size(), 2u);
  EXPECT_EQ(r.families[0].metrics[0].labels[0].name, "a");
}

TEST(Gather, ThrowingCollectorFailsTheScrapeNotTheProcess) {
  auto desc = NewDesc("m", "help", {});
  auto r = GatherOf([&](Sink& s) {
    s.Put(Sample(desc, MetricType::Gauge, 1));
    // Thrown after one good sample was put, to show that the gather reports the exception as an
    // error and still returns what the collector delivered before it.
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "collector failed: boom");
  EXPECT_EQ(r.families.size(), 1u);
}

TEST(Register, RefusesBrokenOrAlreadyDescribedDescriptors) {
  Registry reg;
  auto a = NewDesc("a", "h", {});
  // Registration goes by what a collector describes, so these collectors need not deliver samples.
  auto noop = [](Sink&) {};
  EXPECT_TRUE(reg.Register(std::make_shared<FuncCollector>(noop, std::vector{a})));
  // Unchecked collectors describe nothing and are always taken.
  EXPECT_TRUE(reg.Register(std::make_shared<FuncCollector>(noop)));
  EXPECT_TRUE(reg.Register(std::make_shared<FuncCollector>(noop)));

  // This is a separate descriptor object with the same content as a, so the refusal depends on
  // what is described and not on the pointer.
  auto dup =
      reg.Register(std::make_shared<FuncCollector>(noop, std::vector{NewDesc("a", "h", {})}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(),
            R"(duplicate metrics collector registration attempted: "a" is already described)");
  auto broken =
      reg.Register(std::make_shared<FuncCollector>(noop, std::vector{NewDesc("", "h", {})}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), R"("" is not a valid metric name)");
  // A null collector is reported as a failure too, not dereferenced.
  EXPECT_FALSE(reg.Register(nullptr));
}

TEST(Gather, ConcurrentGathersEachSeeTheWholeResult) {
  auto desc = NewDesc("m", "help", {"i"});
  Registry reg;
  ASSERT_TRUE(reg.Register(std::make_shared<FuncCollector>([&](Sink& s) {
    for (int i = 0; i < 50; ++i) {
      s.Put(NewConstMetric(desc, MetricType::Gauge, i, {std::to_string(i)}).value());
    }
  })));
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements do not move, and each thread adds to its own
  // element, which needs no lock.
  std::vector<size_t> counts(4);
  for (size_t t = 0; t < counts.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the other
    // locals are shared by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        auto r = reg.Gather();
        // A gather with an error or a wrong number of families adds nothing, so any such round
        // leaves the thread's sum short of 20 rounds * 50 samples = 1000.
        if (!r.error && r.families.size() == 1) counts[t] += r.families[0].metrics.size();
      }
    });
  }
  // Registering while gathering is allowed too.
  EXPECT_TRUE(reg.Register(std::make_shared<FuncCollector>([](Sink&) {})));
  // The threads use reg, desc and counts by reference, so they are joined before counts is read
  // and the locals go away. The registration above uses EXPECT for the same reason: a failed
  // ASSERT would return early, and destroying a thread that is still joinable ends the process.
  // Its collector delivers nothing, so the sums do not depend on when it is added.
  for (auto& th : threads) th.join();
  EXPECT_THAT(counts, ElementsAre(1000, 1000, 1000, 1000));
}

}  // namespace
}  // namespace plumeter::prom
