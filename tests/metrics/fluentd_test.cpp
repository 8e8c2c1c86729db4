/*
 * Drives the Fluentd family from an HTTP fetch to the samples it emits. The usual path is a
 * FluentdFamily aimed at a local MonitorAgent, one Collect into a VectorSink, then checks on the
 * sink and on the lines held by a LogCapture made before the collect. Some tests put the families
 * behind an exporter registry inside a prom registry, to see what a gather returns when one source
 * fails. Others hand over answers fetched earlier, or skip fetching and pass plugin records
 * straight to the collecting functions. The last tests cover worker addresses, number conversion,
 * registration, descriptors and sort order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../prom/test_collectors.h"
#include "exporter/registry.h"
#include "metrics/metrics.h"
#include "metrics/plugin_fields.h"
#include "prom/registry.h"
#include "test_support.h"

namespace plumeter::metrics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A family with the settings it was made with, which it refers to; samples refer to its
// descriptors, so it outlives the sinks of a test.
class FluentdFamily {
 public:
  // The family is built from the member settings_, not from the parameter, which has been moved
  // from by then and which ends with the constructor, while the family goes on referring to its
  // settings.
  explicit FluentdFamily(FluentdSettings settings)
      : settings_(std::move(settings)),
        family_(NewFluentd("fluentd_info", "fluentd  info",
                           {"plugin_id", "plugin_category", "type"}, settings_)) {}
  // A copy would share a family that still refers to the settings inside the original object.
  // Deleting the copy constructor also suppresses the implicit move, so an instance stays where it
  // was built.
  FluentdFamily(const FluentdFamily&) = delete;
  Fluentd* operator->() const { return family_.get(); }
  // Registries take a share of this pointer, but the settings stay in this object. It must
  // therefore be declared before any registry that holds the family, so that it is destroyed after
  // it.
  const std::shared_ptr<Fluentd>& get() const { return family_; }
  const FluentdSettings& settings() const { return settings_; }

 private:
  // Must stay declared before family_: members are initialised in declaration order, and the
  // initialiser of family_ takes a reference to this one.
  const FluentdSettings settings_;
  const std::shared_ptr<Fluentd> family_;
};

// Returning by value works for a type that can be neither copied nor moved because the object is
// built directly in the caller's variable.
FluentdFamily withUri(std::string uri) { return FluentdFamily({.scrapeUri = std::move(uri)}); }
// Worker 0 is asked at uri itself, and a further worker at the same address with its index added
// to the port.
FluentdFamily extended(std::string uri, int workers) {
  return FluentdFamily(
      {.scrapeUri = std::move(uri), .extended = {.enabled = true, .workers = workers}});
}

// plugin_id/plugin_category/type=value, one text per sample, in collection order.
std::vector<std::string> describe(const std::vector<prom::Metric>& metrics) {
  std::vector<std::string> out;
  for (const auto& m : metrics) {
    // Picks labels by name, since their positions in the sample follow the sorted names and not
    // the order given at construction.
    out.push_back(testing::label(m, "plugin_id") + "/" + testing::label(m, "plugin_category") +
                  "/" + testing::label(m, "type") + "=" + fmt::format("{}", m.value));
  }
  return out;
}

// One agent serves the whole suite, so tests must not depend on state that another test left in
// it. Tests that need a TLS agent, or one they can stop, make their own.
class FluentdCollect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { agent_ = new testing::MonitorAgent(); }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  static inline testing::MonitorAgent* agent_ = nullptr;
};

// Two plugins with three samples each make the six: plugin by plugin, and within a plugin retry
// count, queue length, queued size. The filter's zeros are reported and not left out.
TEST_F(FluentdCollect, WorkedExampleGivesSixSamplesInOrder) {
  const auto family = withUri(agent_->url("/file/worked_example.json"));
  testing::LogCapture log;
  testing::VectorSink sink;
  family->Collect(sink);
  EXPECT_THAT(describe(sink.metrics),
              ElementsAre("out_file/output/retry_count=3", "out_file/output/buffer_queue_length=2",
                          "out_file/output/buffer_total_queued_size=4096",
                          "flt_grep/filter/retry_count=0", "flt_grep/filter/buffer_queue_length=0",
                          "flt_grep/filter/buffer_total_queued_size=0"));
  for (const auto& m : sink.metrics) {
    EXPECT_EQ(m.desc->fqName, "fluentd_info");
    EXPECT_EQ(m.desc->help, "fluentd  info");
    EXPECT_EQ(m.type, prom::MetricType::Gauge);
    // Label pairs come ordered by name.
    ASSERT_EQ(m.labels.size(), 3u);
    // The family was declared with plugin_id first, yet plugin_category comes first here, so an
    // index into labels is not an index into the declared names.
    EXPECT_EQ(m.labels[0].name, "plugin_category");
    EXPECT_EQ(m.labels[1].name, "plugin_id");
    EXPECT_EQ(m.labels[2].name, "type");
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FluentdCollect, FailedScrapeLogsOneErrorLineAndGivesNothing) {
  // One case for each stage that can stop a scrape: no address, a bad HTTP status, a body that is
  // not JSON. The last text is just the start of the message, because the parser's own details
  // follow it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "scrapeURI is not set"},
      {agent_->url("/status/404"), "unexpected status code: 404"},
      {agent_->url("/garbage"), "failed to unmarshal JSON: "},
  };
  for (const auto& [uri, message] : cases) {
    const auto family = withUri(uri);
    testing::LogCapture log;
    testing::VectorSink sink;
    family->Collect(sink);
    EXPECT_TRUE(sink.metrics.empty()) << uri;
    const auto lines = log.lines();
    // Stops the test here when nothing was logged, as lines[0] below would read past the end of an
    // empty vector.
    ASSERT_EQ(lines.size(), 1u) << uri;
    EXPECT_THAT(lines[0], HasSubstr("[ERROR]"));
    EXPECT_THAT(lines[0], HasSubstr(message));
  }
}

// A gather can return an error and families together. The repeated series sets the error, while
// the families that were collected are still handed back.
TEST_F(FluentdCollect, RepeatedSeriesFailsTheGatherButOtherFamiliesStillCollect) {
  const auto family = withUri(agent_->url("/file/duplicate_series.json"));
  auto reg = exporter::NewRegistry();
  reg->Register(family.get());
  reg->Register(NewStatus("exporter_status", "exporter status", {}));
  prom::Registry promReg;
  // The exporter registry is itself registered as a single collector, so one Gather reaches both
  // families inside it.
  ASSERT_TRUE(promReg.Register(reg).has_value());
  const auto result = promReg.Gather();
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(),
              ::testing::EndsWith("was collected before with the same name and label values"));
  std::vector<std::string> names;
  for (const auto& f : result.families) names.push_back(f.name);
  // The order is alphabetical: fluentd_info was registered first but is listed second.
  EXPECT_THAT(names, ElementsAre("exporter_status", "fluentd_info"));
}

// Two sources fail at once, a CPU file that does not exist and an address that refuses. Neither
// becomes a gather error: a failing family logs one line and emits nothing, and a family without
// samples is absent from the result.
TEST_F(FluentdCollect, FluentdDownLeavesStatusAlone) {
  const auto family = withUri("http://127.0.0.1:1/api/plugins.json");
  testing::LogCapture log;
  auto reg = exporter::NewRegistry();
  reg->Register(std::make_shared<Cpu>(NewMetrics("cpu_usage", "cpu usage", {"name"}),
                                      "/nonexistent/proc/stat"));
  reg->Register(family.get());
  reg->Register(NewStatus("exporter_status", "exporter status", {}));
  prom::Registry promReg;
  ASSERT_TRUE(promReg.Register(reg).has_value());
  const auto result = promReg.Gather();
  EXPECT_FALSE(result.error.has_value());
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(result.families[0].name, "exporter_status");
  ASSERT_EQ(result.families[0].metrics.size(), 1u);
  EXPECT_EQ(result.families[0].metrics[0].value, 1.0);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The CPU family was registered first, so its line comes first. The text names /proc/stat even
  // though the family was given another path.
  EXPECT_THAT(lines[0], HasSubstr("Read /proc/stat failed: "));
  EXPECT_THAT(lines[1], HasSubstr("failed to fetch data: "));
}

TEST_F(FluentdCollect, ScrapesFetchSideBySideBeforeTheirCpuWork) {
  // The agent answers only once all four fetches wait at once: fetches that waited for each
  // other would fail.
  constexpr int kScrapes = 4;
  const auto family = withUri(agent_->url("/together/" + std::to_string(kScrapes)));
  testing::LogCapture log;
  // Sized before the threads start, so that each thread writes to its own element and no
  // reallocation moves the elements under them. No lock is needed.
  std::vector<FluentdAnswers> fetched(kScrapes);
  std::vector<std::thread> scrapes;
  for (auto& answers : fetched) {
    // The loop variable is a reference, so capturing it by reference reaches the vector element,
    // which outlives the iteration.
    scrapes.emplace_back([&] { answers = FluentdAnswers::Fetch(family.settings()); });
  }
  // The joins must come before the loop below reads the answers, since they are what orders the
  // threads' writes before those reads.
  for (auto& t : scrapes) t.join();
  // Then one at a time, as on one CPU thread: each decodes what it fetched, and a fifth fetch
  // would wait for company until it timed out.
  for (auto& answers : fetched) {
    // With the extended section off there is a single worker, so four scrapes make four requests
    // in all, just the number the agent waits for.
    ASSERT_EQ(answers.workers.size(), 1u);
    ASSERT_TRUE(answers.workers[0].body.has_value()) << answers.workers[0].body.error().message();
    // While this object lives, Collect takes its bodies from answers and does not go to the
    // network. Its scope is one iteration, so the next one can put its own answers in use.
    const FluentdAnswers::Use use(answers);
    testing::VectorSink sink;
    family->Collect(sink);
    EXPECT_FALSE(sink.metrics.empty());
    EXPECT_TRUE(answers.workers.empty());  // taken: the body went with the decode
  }
  // The streamed index is evaluated only when the check fails, which means there is a line to
  // show.
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST_F(FluentdCollect, UnderAUseTheGivenAnswersAreDecodedAndNothingIsFetched) {
  // An address where nothing listens: a fetch would log "failed to fetch data".
  const auto family = withUri("http://127.0.0.1:1/api/plugins.json");
  testing::LogCapture log;
  FluentdAnswers answers;
  // The plugin has no buffer fields, and the samples below show 0 for both: an absent number
  // counts as zero in fluentd_info.
  answers.workers.push_back(
      {.body = std::string(R"({"plugins":[{"plugin_id":"out_a","plugin_category":"output",)"
                           R"("retry_count":7}]})")});
  {
    const FluentdAnswers::Use use(answers);
    EXPECT_EQ(FluentdAnswers::InUse(), &answers);
    testing::VectorSink sink;
    family->Collect(sink);
    EXPECT_THAT(describe(sink.metrics),
                ElementsAre("out_a/output/retry_count=7", "out_a/output/buffer_queue_length=0",
                            "out_a/output/buffer_total_queued_size=0"));
    // A second collect under the same Use has nothing left to take: it fetches for itself.
    testing::VectorSink again;
    // The first collect emptied the answers, so this one goes to the dead address, gets no samples
    // and logs the failure.
    family->Collect(again);
    EXPECT_TRUE(again.metrics.empty());
  }
  // Leaving the block ended the Use, and with it the pointer to a local object.
  EXPECT_EQ(FluentdAnswers::InUse(), nullptr);
  const auto lines = log.lines();
  // Exactly one line for two collects: it belongs to the second, which proves that the first did
  // not fetch.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("failed to fetch data: "));
}

// name{labels sorted by name}=value, one text per sample, in collection order.
std::vector<std::string> samples(const std::vector<prom::Metric>& metrics,
                                 std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& m : metrics) {
    // A prefix and not a full name, so "fluentd_plugin" selects all the families whose names start
    // that way. A full name works too, as long as no other family's name extends it.
    if (!m.desc->fqName.starts_with(prefix)) continue;
    std::string text = m.desc->fqName + "{";
    // Each pair ends with a comma, the last one too, hence "{worker=0,}" in the expectations. A
    // sample without labels gives "{}".
    for (const auto& l : m.labels) text += fmt::format("{}={},", l.name, l.value);
    out.push_back(text + "}=" + fmt::format("{}", m.value));
  }
  return out;
}

TEST_F(FluentdCollect, ExtendedWorkersFetchedTogetherOneDownIsLoggedOthersServed) {
  // A second agent on the next port, serving another list; a taken port means another try.
  std::unique_ptr<testing::MonitorAgent> second;
  std::unique_ptr<testing::MonitorAgent> first;
  const std::string worked =
      std::string(PLUMETER_TEST_DIR) + "/fixtures/fluentd/worked_example.json";
  for (int attempt = 0; attempt < 20 && !second; ++attempt) {
    // The new agent is made before the old one is destroyed, so a retry does not get back the port
    // that has just failed.
    first = std::make_unique<testing::MonitorAgent>();
    try {
      // Worker 1 will be looked for at the first agent's port plus one, so this agent has to sit
      // exactly there. A throw leaves second empty, and the loop goes on for up to 20 attempts.
      second = std::make_unique<testing::MonitorAgent>(false, first->port() + 1, worked);
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(second) << "no two consecutive free ports";
  // Two workers from a single address: the family works out the second one itself.
  const auto family = extended(first->url("/api/plugins.json"), 2);

  testing::LogCapture log;
  testing::VectorSink sink;
  family->Collect(sink);
  EXPECT_THAT(samples(sink.metrics, "fluentd_up"),
              ElementsAre("fluentd_up{worker=0,}=1", "fluentd_up{worker=1,}=1"));
  EXPECT_EQ(samples(sink.metrics, "fluentd_scrape_duration_seconds").size(), 2u);
  // fluentd_info is worker 0's alone, as with the section off.
  EXPECT_EQ(samples(sink.metrics, "fluentd_info").size(), 15u);
  // Null retry counts give no sample; worker 1's list (worked_example) gives its own. Samples
  // come in the exposition's order, the workers' plugins merged.
  EXPECT_THAT(samples(sink.metrics, "fluentd_plugin_retries_total"),
              ElementsAre("fluentd_plugin_retries_total{plugin_category=output,plugin_id=out_es,"
                          "plugin_type=elasticsearch,worker=0,}=17",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=out_file,"
                          "plugin_type=file,worker=1,}=3",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=out_s3_"
                          "archive,plugin_type=s3,worker=0,}=0",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=out_"
                          "stdout_debug,plugin_type=stdout,worker=0,}=0"));
  EXPECT_TRUE(log.lines().empty());

  // Read before the reset, because the agent that knows the port is gone afterwards.
  const int downPort = second->port();
  second.reset();  // worker 1 goes down
  testing::VectorSink after;
  family->Collect(after);
  EXPECT_THAT(samples(after.metrics, "fluentd_up"),
              ElementsAre("fluentd_up{worker=0,}=1", "fluentd_up{worker=1,}=0"));
  EXPECT_EQ(samples(after.metrics, "fluentd_info").size(), 15u);
  // Three of the earlier four: the out_file sample was worker 1's and goes with it, while worker
  // 0's samples are unaffected.
  EXPECT_EQ(samples(after.metrics, "fluentd_plugin_retries_total").size(), 3u);
  // The capture has been running since before the first collect, which logged nothing, so this
  // line comes from the second.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("worker 1: failed to fetch data: "));
  EXPECT_THAT(log.lines()[0], HasSubstr(std::to_string(downPort)));
}

// With one worker, and that one answering 503, the up sample is still emitted with value 0. The
// info and plugin families give nothing, and the log line carries the worker's index.
TEST_F(FluentdCollect, ExtendedWorkerZeroDownStillServesTheOthers) {
  const auto family = extended(agent_->url("/status/503"), 1);
  testing::LogCapture log;
  testing::VectorSink sink;
  family->Collect(sink);
  EXPECT_THAT(samples(sink.metrics, "fluentd_up"), ElementsAre("fluentd_up{worker=0,}=0"));
  EXPECT_TRUE(samples(sink.metrics, "fluentd_info").empty());
  EXPECT_TRUE(samples(sink.metrics, "fluentd_plugin").empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("worker 0: unexpected status code: 503"));
}

TEST_F(FluentdCollect, ExtendedFailedFetchSaysWhyForThatScrapeOnly) {
  testing::MonitorAgent tls(/*tls=*/true);
  // Each row makes the fetch fail at a different stage, and the stage decides the reason label.
  // The second address has no scheme, so it is refused as an address before any connection is
  // tried.
  const struct {
    std::string uri;
    std::string reason;
  } rows[] = {
      {"", "not_set"},
      {"127.0.0.1:24220/api/plugins.json", "address"},
      {"http://127.0.0.1:1/api/plugins.json", "connect"},
      {tls.url("/api/plugins.json", /*tls=*/true), "tls"},
      {agent_->url("/status/404"), "status"},
      {agent_->url("/garbage"), "json"},
      {agent_->url("/hang"), "timeout"},
  };
  for (const auto& r : rows) {
    // The short timeout bounds the row whose address hangs: it ends after 500 ms with the reason
    // "timeout".
    const FluentdFamily family({.scrapeUri = r.uri,
                                .extended = {.enabled = true, .workers = 1},
                                .fetchTimeout = std::chrono::milliseconds(500)});
    testing::LogCapture log;
    testing::VectorSink sink;
    family->Collect(sink);
    EXPECT_THAT(samples(sink.metrics, "fluentd_scrape_error_info"),
                ElementsAre("fluentd_scrape_error_info{reason=" + r.reason + ",worker=0,}=1"))
        << r.uri;
  }
  // A fetch that succeeds leaves no trace of an earlier failure.
  const auto family = extended(agent_->url("/api/plugins.json"), 1);
  testing::VectorSink sink;
  family->Collect(sink);
  EXPECT_THAT(samples(sink.metrics, "fluentd_up"), ElementsAre("fluentd_up{worker=0,}=1"));
  EXPECT_TRUE(samples(sink.metrics, "fluentd_scrape_error_info").empty());
}

// The index is added to the port. A URI without one starts from its scheme's default and has the
// sum written out: http gives 80 + 2 = 82, https gives 443 + 1 = 444. User info, IPv6 brackets,
// path and query stay. Index 0 returns the text as it was, and 65535 + 1 is an error because no
// such port exists.
TEST(WorkerUri, RaisesThePortKeepingTheRest) {
  const struct {
    std::string uri;
    int index;
    std::string want;  // or the start of the error
  } rows[] = {
      {"http://127.0.0.1:24220/api/plugins.json?x=1", 0,
       "http://127.0.0.1:24220/api/plugins.json?x=1"},
      {"http://127.0.0.1:24220/api/plugins.json?x=1", 3,
       "http://127.0.0.1:24223/api/plugins.json?x=1"},
      {"https://u@[::1]/p", 1, "https://u@[::1]:444/p"},
      {"http://host/p", 2, "http://host:82/p"},
      {"http://host:65535/p", 1, "error: no port"},
      {"not a uri", 1, "error: invalid scrape URI"},
  };
  for (const auto& r : rows) {
    const auto got = workerUri(r.uri, r.index);
    // The 7 is the length of "error: ", so the message is cut to the length of the wanted start.
    // For "error: no port" that is 14 - 7 = 7 characters, "no port". The cut applies to failures
    // alone.
    EXPECT_EQ(got ? got.value() : "error: " + got.error().message().substr(0, r.want.size() - 7),
              r.want)
        << r.uri;
  }
}

TEST(FluentdSamples, ValuesConvertToDoubleRoundingToNearest) {
  const auto family = withUri("");
  testing::VectorSink sink;
  // INT64_MAX is 2^63 - 1, and the nearest double is 2^63. 2^53 + 1 lies midway between two
  // doubles, and the tie goes to the even one, 2^53. The negative count passes through unchanged.
  const Plugin big{"id", "output", "t", INT64_MAX, (std::int64_t{1} << 53) + 1, -5};
  // Called directly, so the empty address is never fetched. Two plugins give six samples, and
  // index 3 is the first of the second plugin.
  family->collectPlugins(sink, {big, Plugin{}});
  ASSERT_EQ(sink.metrics.size(), 6u);
  EXPECT_EQ(sink.metrics[0].value, 9223372036854775808.0);
  EXPECT_EQ(sink.metrics[1].value, 9007199254740992.0);
  EXPECT_EQ(sink.metrics[2].value, -5.0);
  // A null element's all-empty plugin is reported with empty labels.
  EXPECT_EQ(testing::label(sink.metrics[3], "plugin_id"), "");
  EXPECT_EQ(testing::label(sink.metrics[3], "type"), "retry_count");
}

TEST(Families, RegisteredInOrderWithTheirDescriptors) {
  // Static because the global registry keeps the families for the rest of the process, and the
  // Fluentd family refers to these settings.
  static const FluentdSettings settings;
  RegisterFamilies(settings);
  const auto families = exporter::GlobalRegistry()->GetMetrics();
  // The registry is shared by the whole process, so this count holds as long as nothing else has
  // registered a family in it.
  ASSERT_EQ(families.size(), 3u);
  EXPECT_NE(std::dynamic_pointer_cast<Cpu>(families[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Fluentd>(families[1]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Status>(families[2]), nullptr);

  // Status: one sample, no labels, value 1.
  testing::VectorSink sink;
  families[2]->Collect(sink);
  ASSERT_EQ(sink.metrics.size(), 1u);
  EXPECT_EQ(sink.metrics[0].desc->fqName, "exporter_status");
  EXPECT_EQ(sink.metrics[0].desc->help, "exporter status");
  EXPECT_TRUE(sink.metrics[0].labels.empty());
  EXPECT_EQ(sink.metrics[0].value, 1.0);
}

TEST(Families, DescriptorsAreValid) {
  const struct {
    const char* name;
    const char* help;
    std::vector<std::string> labels;
  } families[] = {{"cpu_usage", "cpu usage", {"name"}},
                  {"fluentd_info", "fluentd  info", {"plugin_id", "plugin_category", "type"}},
                  {"exporter_status", "exporter status", {}}};
  for (const auto& f : families) {
    const auto base = NewMetrics(f.name, f.help, f.labels);
    // A bad name or label is recorded in the descriptor and not thrown, so it has to be looked for
    // here.
    EXPECT_FALSE(base.desc()->err.has_value()) << f.name;
    // The descriptor keeps the labels in declared order, which is the order in which label values
    // must be passed.
    EXPECT_EQ(base.desc()->variableLabels, f.labels) << f.name;
  }
}

TEST(BaseMetrics, WrongLabelCountIsLoggedAndSkipped) {
  testing::LogCapture log;
  testing::VectorSink sink;
  // One label is declared and two values are given. The sample is dropped with a log line, and the
  // caller gets no exception.
  NewMetrics("cpu_usage", "cpu usage", {"name"}).collect(sink, {"a", "b"}, 1);
  EXPECT_TRUE(sink.metrics.empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("inconsistent label cardinality"));
}

// The extended families come out in the exposition's order, so that the gather keeps them as
// they are: category, id, type, then the worker's index as text ("10" before "2").
TEST(FluentdExtendedOrder, SamplesArriveInTheGathersOrder) {
  const auto plugin = [](std::string id, std::string category, std::string type, double retries) {
    Plugin p{std::move(id), std::move(category), std::move(type), 0, 0, 0, {}};
    // NaN marks a field as not reported, so these plugins carry a retry count and no other
    // extended value.
    p.Extras.assign(kPluginFieldCount, NAN);
    // The record's own retry count stays 0, so the values 1 to 6 expected below can only have come
    // from Extras.
    p.Extras[fieldIndex("retry_count")] = retries;
    return p;
  };
  // Deliberately out of order: b before a, and the filter last although its category sorts first.
  const std::vector<Plugin> w0{plugin("b", "output", "s3", 1), plugin("a", "output", "es", 2),
                               plugin("z", "filter", "grep", 3)};
  const std::vector<Plugin> w2{plugin("a", "output", "es", 4), plugin("a", "output", "aa", 5)};
  // The last one was decoded without its extended fields: it gives no sample.
  const std::vector<Plugin> w10{plugin("a", "output", "es", 6), Plugin{"c", "output", "x"}};
  // The position is the worker's index, so 11 slots reach worker 10. A null entry is a worker
  // without a list and is passed over.
  std::vector<const std::vector<Plugin>*> workers(11, nullptr);
  workers[0] = &w0;
  workers[2] = &w2;
  workers[10] = &w10;

  testing::VectorSink sink;
  collectExtendedPlugins(sink, workers);
  EXPECT_THAT(samples(sink.metrics, "fluentd_plugin_retries_total"),
              ElementsAre("fluentd_plugin_retries_total{plugin_category=filter,plugin_id=z,"
                          "plugin_type=grep,worker=0,}=3",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=a,"
                          "plugin_type=aa,worker=2,}=5",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=a,"
                          "plugin_type=es,worker=0,}=2",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=a,"
                          "plugin_type=es,worker=10,}=6",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=a,"
                          "plugin_type=es,worker=2,}=4",
                          "fluentd_plugin_retries_total{plugin_category=output,plugin_id=b,"
                          "plugin_type=s3,worker=0,}=1"));

  // The gather finds them in order: the same samples, and no error.
  prom::Registry registry;
  ASSERT_TRUE(registry.Register(std::make_shared<prom::testing::FuncCollector>([&](prom::Sink& s) {
    // Replays the samples collected above, so the gather sees them in precisely the order that
    // collectExtendedPlugins chose.
    for (const auto& m : sink.metrics) s.Put(m);
  })));
  const auto gathered = registry.Gather();
  EXPECT_FALSE(gathered.error);
  const auto f =
      std::find_if(gathered.families.begin(), gathered.families.end(),
                   [](const auto& x) { return x.name == "fluentd_plugin_retries_total"; });
  ASSERT_NE(f, gathered.families.end());
  // Compares the order as well as the contents: a gather that had to rearrange the samples would
  // make the two lists differ.
  EXPECT_EQ(samples(f->metrics, f->name), samples(sink.metrics, f->name));
}

}  // namespace
}  // namespace plumeter::metrics
