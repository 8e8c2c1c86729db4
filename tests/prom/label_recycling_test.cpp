#include "prom/label_recycling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "prom/registry.h"
#include "test_collectors.h"

namespace plumeter::prom {
namespace {

using testing::FuncCollector;

using Rows = std::vector<std::vector<std::string>>;

// A registry with one family "m" whose label names are names, one sample per row.
std::shared_ptr<Registry> RegistryOf(std::vector<std::string> names, const Rows& rows) {
  auto desc = NewDesc("m", "h", std::move(names));
  auto reg = std::make_shared<Registry>();
  EXPECT_FALSE(reg->Register(std::make_shared<FuncCollector>([desc, rows](Sink& s) {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Both ways of building a sample draw on recycled storage.
      if (i % 2) {
        s.Put(NewConstMetric(desc, MetricType::Gauge, static_cast<double>(i), rows[i]).value());
      } else {
        std::vector<std::string_view> views(rows[i].begin(), rows[i].end());
        s.Put(NewConstMetricFromViews(desc, MetricType::Gauge, static_cast<double>(i), views)
                  .value());
      }
    }
  })));
  return reg;
}

// Label pairs of the gathered samples, by sample value (= row number).
std::vector<std::vector<LabelPair>> LabelsByRow(const GatherResult& r, size_t rows) {
  std::vector<std::vector<LabelPair>> out(rows);
  for (const auto& f : r.families) {
    for (const auto& m : f.metrics) {
      out.at(static_cast<size_t>(m.value)) =
          std::vector<LabelPair>(m.labels.begin(), m.labels.end());
    }
  }
  return out;
}

Rows MakeRows(size_t count, size_t labels, const std::string& stem) {
  Rows rows;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> row;
    for (size_t j = 0; j < labels; ++j) row.push_back(stem + std::to_string(i * 10 + j));
    rows.push_back(row);
  }
  return rows;
}

// Samples built in recycled storage must be exactly what fresh storage gives, whatever the
// earlier samples held: longer or shorter values, more or fewer labels, other names.
TEST(LabelRecycling, RecycledStorageBuildsExactSamples) {
  DropSpareLabels();
  struct Round {
    std::vector<std::string> names;
    Rows rows;
  };
  const std::vector<Round> rounds{
      {{"plugin_id", "plugin_category", "type"},
       MakeRows(200, 3, "a_value_longer_than_any_inline_buffer_")},
      {{"b", "a", "c"}, MakeRows(150, 3, "")},  // short values, other names and order
      {{"only"}, MakeRows(300, 1, "x")},        // fewer labels, more samples
      {{"w", "x", "y", "z"}, MakeRows(100, 4, "object:3fe5a8c2b1d4_")},
  };
  for (size_t k = 0; k < rounds.size(); ++k) {
    const auto& round = rounds[k];
    auto r = RegistryOf(round.names, round.rows)->Gather();
    ASSERT_FALSE(r.error) << k;
    const auto got = LabelsByRow(r, round.rows.size());
    for (size_t i = 0; i < round.rows.size(); ++i) {
      std::vector<LabelPair> want;
      for (size_t j = 0; j < round.names.size(); ++j)
        want.push_back({round.names[j], round.rows[i][j]});
      std::sort(want.begin(), want.end(),
                [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
      ASSERT_EQ(got[i], want) << "round " << k << ", row " << i;
    }
    RecycleLabels(r.families);
    // Every sample's vector went to the pool (beside what this gather's batch had left).
    EXPECT_GE(SpareLabelVectors(), round.rows.size()) << k;
    for (const auto& f : r.families) {
      for (const auto& m : f.metrics) EXPECT_TRUE(m.labels.empty());
    }
  }
  DropSpareLabels();
  EXPECT_EQ(SpareLabelVectors(), 0u);
}

TEST(LabelRecycling, PoolIsBoundedAndScopesNest) {
  DropSpareLabels();
  auto reg = RegistryOf({"l"}, MakeRows(10, 1, "v"));
  for (int i = 0; i < 6; ++i) {  // six served scrapes in a row, none gathering meanwhile
    auto r = reg->Gather();
    std::vector<Family> families = std::move(r.families);
    RecycleLabels(families);
    if (i < 3) {
      auto fresh = reg->Gather();  // takes a batch: the pool does not grow then
      (void)fresh;
    }
  }
  EXPECT_LE(SpareLabelVectors(), 4u * 10u) << "at most four batches are kept";

  DropSpareLabels();
  auto r = reg->Gather();
  RecycleLabels(r.families);
  ASSERT_EQ(SpareLabelVectors(), 10u);
  {
    const SpareLabelsScope outer;
    // A gather that has built no sample yet (it may be waiting for its list) holds no batch.
    EXPECT_EQ(SpareLabelVectors(), 10u);
    {
      const SpareLabelsScope inner;
      EXPECT_GT(TakeLabelVector().capacity(), 0u);
      EXPECT_EQ(SpareLabelVectors(), 0u);  // the first sample took the batch
    }
    EXPECT_GT(TakeLabelVector().capacity(), 0u);
  }
  EXPECT_EQ(SpareLabelVectors(), 8u);           // what the scopes left went back
  EXPECT_EQ(TakeLabelVector().capacity(), 0u);  // outside a scope: always a new vector
  DropSpareLabels();
}

TEST(LabelRecycling, ConcurrentGathersAndRecyclesStayExact) {
  DropSpareLabels();
  const Rows rows = MakeRows(64, 3, "a_value_longer_than_any_inline_buffer_");
  auto reg = RegistryOf({"a", "b", "c"}, rows);
  std::vector<std::thread> threads;
  std::vector<int> bad(4);
  for (size_t t = 0; t < bad.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto r = reg->Gather();
        const auto got = LabelsByRow(r, rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
          if (got[i].size() != 3 || got[i][0].value != rows[i][0] ||
              got[i][2].value != rows[i][2]) {
            ++bad[t];
          }
        }
        RecycleLabels(r.families);
        if (round % 10 == 9) DropSpareLabels();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(bad, ::testing::Each(0));
  DropSpareLabels();
}

}  // namespace
}  // namespace plumeter::prom
