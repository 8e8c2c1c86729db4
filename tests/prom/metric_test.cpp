/*
 * Checks that a block of label pairs gives back exactly the names and values appended to it, and
 * that samples built from strings and from string views agree on label order and error text. Each
 * sample test makes a descriptor and passes it with values to a builder, which returns either a
 * metric or an error. A descriptor made from bad names can still be passed on; its fault shows up
 * when a sample is built from it.
 */
#include "prom/metric.h"

#include <gtest/gtest.h>

namespace plumeter::prom {
namespace {

// The pairs come back as they went in, whatever bytes they hold; equal blocks mean equal pairs.
TEST(Labels, KeepsEachPairApart) {
  // At 100,000 bytes this is beyond what a 16-bit length or offset can count (65,535), and the
  // pair "z" placed after it shows whether the next position is still right.
  const std::string big(100'000, 'v');
  // The explicit length keeps the bytes from the NUL on; the bare literal would give just "a".
  const std::string withNul("a\0b", 3);
  const std::vector<std::vector<LabelPair>> cases = {
      {},
      {{"", ""}},
      {{"a", ""}, {"", "b"}},
      {{"name", withNul}, {"long", big}, {"z", "1"}},
  };
  for (const auto& pairs : cases) {
    Labels labels;
    for (const auto& p : pairs) labels.Append(p.name, p.value);
    EXPECT_EQ(std::vector<LabelPair>(labels.begin(), labels.end()), pairs);
    EXPECT_EQ(labels.size(), pairs.size());
    EXPECT_EQ(labels.empty(), pairs.empty());
    // Indexing is a second way to reach a pair, so it is compared apart from the iteration above.
    for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(labels[i], pairs[i]);
  }
  // The same bytes split differently are different pairs.
  EXPECT_NE((Labels{{"ab", ""}}), (Labels{{"a", "b"}}));
  // Both sides hold two pairs and the same bytes "abcd", so neither the pair count nor the joined
  // bytes can tell them apart, just the boundaries.
  EXPECT_NE((Labels{{"a", "b"}, {"c", "d"}}), (Labels{{"a", "bc"}, {"", "d"}}));
  EXPECT_EQ((Labels{{"a", "b"}}), (Labels{{"a", "b"}}));
}

// Values are passed in the descriptor's order but come out sorted by name: "object:1" goes in
// first, for plugin_id, and ends up second, behind plugin_category.
TEST(NewConstMetric, OrdersLabelPairsByName) {
  auto desc = NewDesc("fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"});
  auto m = NewConstMetric(desc, MetricType::Gauge, 2, {"object:1", "output", "forward"});
  ASSERT_TRUE(m.has_value()) << m.error().message();
  Labels want{{"plugin_category", "output"}, {"plugin_id", "object:1"}, {"type", "forward"}};
  EXPECT_EQ(m->labels, want);
  EXPECT_EQ(m->value, 2);
  // The metric holds a plain pointer to the descriptor, so desc must outlive m.
  EXPECT_EQ(m->desc, desc.get());

  const std::string_view views[] = {"object:1", "output", "forward"};
  auto fromViews = NewConstMetricFromViews(desc, MetricType::Gauge, 2, views);
  ASSERT_TRUE(fromViews.has_value()) << fromViews.error().message();
  EXPECT_EQ(fromViews->labels, want);
}

TEST(NewConstMetric, RefusesBadLabelValues) {
  auto desc = NewDesc("cpu_usage", "cpu usage", {"name"});
  struct Case {
    std::vector<std::string> values;
    std::string error;
  } cases[] = {
      {{}, R"(inconsistent label cardinality: expected 1 label values but got 0 in []string{})"},
      {{"a", "b\"c"},
       R"(inconsistent label cardinality: expected 1 label values but got 2 in []string{"a", "b\"c"})"},
      {{"\xff"}, R"(label value "\xff" is not valid UTF-8)"},
  };
  for (const auto& c : cases) {
    auto m = NewConstMetric(desc, MetricType::Gauge, 1, c.values);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), c.error);
    // The views borrow the bytes of c.values, which stay in place for the whole iteration.
    const std::vector<std::string_view> views(c.values.begin(), c.values.end());
    auto fromViews = NewConstMetricFromViews(desc, MetricType::Gauge, 1, views);
    ASSERT_FALSE(fromViews.has_value());
    EXPECT_EQ(fromViews.error().message(), c.error);
  }
}

// The descriptor's own error comes before the count of values is looked at: "1bad" has no labels
// and is given one value, yet the message is about the name.
TEST(NewConstMetric, RefusesWithTheDescriptorsError) {
  struct Case {
    DescPtr desc;
    std::string error;
  } cases[] = {
      {NewDesc("1bad", "h", {}), R"("1bad" is not a valid metric name)"},
      {NewDesc("ok", "h", {"__x"}), R"("__x" is not a valid label name for metric "ok")"},
      {NewDesc("ok", "h", {"a-b"}), R"("a-b" is not a valid label name for metric "ok")"},
      {NewDesc("ok", "h", {"a", "a"}),
       R"(duplicate label names in constant and variable labels for metric "ok")"},
      {nullptr, "cannot build a metric without a descriptor"},
  };
  for (const auto& c : cases) {
    auto m = NewConstMetric(c.desc, MetricType::Gauge, 1, {"x"});
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), c.error);
  }
}

}  // namespace
}  // namespace plumeter::prom
