/*
 * Checks that a metric registry passes the sink to its members in the order they were registered,
 * that it can grow while it is being collected, and that the global one feeds a Prometheus
 * registry. NamedMetric plays the part of a metric family and puts one sample; RecordingSink keeps
 * the sample names, which the assertions compare. The optional hook lets a test run code from
 * inside Collect.
 */
#include "exporter/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace plumeter::exporter {
namespace {

using ::testing::ElementsAre;

class RecordingSink : public prom::Sink {
 public:
  void Put(prom::Metric metric) override { names.push_back(metric.desc->fqName); }
  std::vector<std::string> names;
};

// Puts one sample of its own name; optionally runs a hook first.
class NamedMetric : public Metric {
 public:
  explicit NamedMetric(std::string name, std::function<void()> hook = {})
      : desc_(prom::NewDesc(std::move(name), "help", {})), hook_(std::move(hook)) {}
  void Collect(prom::Sink& sink) override {
    if (hook_) hook_();
    // The sample carries a plain pointer to the description held by desc_, so RecordingSink stores
    // the name and not the pointer.
    sink.Put(prom::Metric{desc_.get(), {}, prom::MetricType::Gauge, 1});
  }

 private:
  prom::DescPtr desc_;
  std::function<void()> hook_;
};

TEST(ExporterRegistry, EmptyRegistryCollectsAndDescribesNothing) {
  auto reg = NewRegistry();
  RecordingSink sink;
  reg->Collect(sink);
  EXPECT_TRUE(sink.names.empty());
  int described = 0;
  reg->Describe([&](prom::DescPtr) { ++described; });
  EXPECT_EQ(described, 0);
  EXPECT_TRUE(reg->GetMetrics().empty());
}

TEST(ExporterRegistry, CollectsInRegistrationOrderAndKeepsDuplicates) {
  auto reg = NewRegistry();
  auto b = std::make_shared<NamedMetric>("b");
  reg->Register(b);
  reg->Register(std::make_shared<NamedMetric>("a"));
  reg->Register(b);
  RecordingSink sink;
  reg->Collect(sink);
  EXPECT_THAT(sink.names, ElementsAre("b", "a", "b"));
}

TEST(ExporterRegistry, GetMetricsReturnsASnapshot) {
  auto reg = NewRegistry();
  reg->Register(std::make_shared<NamedMetric>("a"));
  const auto snapshot = reg->GetMetrics();
  reg->Register(std::make_shared<NamedMetric>("b"));
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(reg->GetMetrics().size(), 2u);
}

TEST(ExporterRegistry, NoLockIsHeldWhileAFamilyCollects) {
  // A member that registers into its own registry would deadlock if Collect held the lock.
  auto reg = NewRegistry();
  // The hook runs inside Collect on this same registry, so the plain pointer is valid whenever it
  // is used.
  Registry* raw = reg.get();
  reg->Register(std::make_shared<NamedMetric>(
      "a", [raw] { raw->Register(std::make_shared<NamedMetric>("late")); }));
  RecordingSink first;
  reg->Collect(first);
  EXPECT_THAT(first.names, ElementsAre("a"));  // the late member joins the next gather
  RecordingSink second;
  reg->Collect(second);
  // This Collect ran the hook again and registered another late member, which is likewise left for
  // a later call.
  EXPECT_THAT(second.names, ElementsAre("a", "late"));
}

TEST(ExporterRegistry, ConcurrentCollectsWhileRegistering) {
  auto reg = NewRegistry();
  reg->Register(std::make_shared<NamedMetric>("first"));
  std::atomic<bool> bad{false};
  std::vector<std::thread> collectors;
  for (int t = 0; t < 4; ++t) {
    collectors.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        RecordingSink sink;
        reg->Collect(sink);
        // "first" is registered before the threads start, so a pass that misses it or finds
        // another name in front has seen a broken list.
        if (sink.names.empty() || sink.names.front() != "first") bad = true;
      }
    });
  }
  for (int i = 0; i < 100; ++i) reg->Register(std::make_shared<NamedMetric>("more"));
  for (auto& t : collectors) t.join();
  EXPECT_FALSE(bad);
  // One from before the threads plus the 100 added alongside them.
  EXPECT_EQ(reg->GetMetrics().size(), 101u);
}

TEST(ExporterRegistry, GlobalRegistryGathersThroughPrometheus) {
  Register(std::make_shared<NamedMetric>("exporter_test_gauge"));
  prom::Registry promReg;
  ASSERT_TRUE(RegisterPrometheus(promReg).has_value());
  const auto result = promReg.Gather();
  EXPECT_FALSE(result.error.has_value()) << result.error->message();
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(result.families[0].name, "exporter_test_gauge");
  // The global registry is shared by the whole test program, so this count holds only while no
  // other test registers into it.
  EXPECT_EQ(GlobalRegistry()->GetMetrics().size(), 1u);
}

}  // namespace
}  // namespace plumeter::exporter
