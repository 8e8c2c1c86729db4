// The metrics route's prelude: where a scrape's fetch and gather run.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "../metrics/test_support.h"
#include "metrics/flags.h"
#include "metrics/plugin_info.h"
#include "metrics/prefetched_answer.h"
#include "server/server.h"

namespace plumeter::server {
namespace {

using Prefetched = std::shared_ptr<metrics::PrefetchedAnswer>;

struct Prepared {
  http::Placement placement;
  http::Request request;
  http::ResponseWriter reply;
};

// Runs the prelude for one request on an I/O loop of the test's own; then, as the handler
// would, lets the fluentd collector take its answer (or fetch, when the prelude did not).
Prepared RunPrelude(Server& srv) {
  Prepared out{http::Placement::Answered, {}, {}};
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out.placement = co_await srv.Prelude(out.reply, out.request);
      },
      boost::asio::detached);
  io.run();
  if (out.placement != http::Placement::Answered) {
    const auto* answer = std::any_cast<Prefetched>(&out.request.prepared);
    const metrics::PrefetchScope scope(answer ? answer->get() : nullptr);
    (void)metrics::getPluginInfo(metrics::FluentdScrapeUri());
  }
  return out;
}

// Whether the prelude fetched the plugin list (false: a pool thread fetches it).
bool Fetched(const Prepared& p) {
  const auto* answer = std::any_cast<Prefetched>(&p.request.prepared);
  return answer && *answer && (*answer)->taken;
}

TEST(MetricsPrelude, SmallAnswersStayOnTheIoThreadLargeOnesGoToThePool) {
  metrics::testing::MonitorAgent agent;
  Server srv("plumeter", "test");
  srv.prefetchPluginList = true;
  const std::string saved = metrics::FluentdScrapeUri();
  struct Step {
    std::string path;
    http::Placement placement;
    bool fetched;
  };
  // The size of the last answer decides whether the next is fetched on the I/O thread.
  const std::vector<Step> steps = {
      {"/api/plugins.json", http::Placement::Inline, true},
      {"/huge/20000", http::Placement::Pool, true},  // larger than the last one foretold
      {"/huge/20000", http::Placement::Pool, false},
      {"/api/plugins.json", http::Placement::Pool, false},
      {"/api/plugins.json", http::Placement::Inline, true},
      {"/status/500", http::Placement::Inline, true},  // a failed fetch is little work
  };
  for (const auto& step : steps) {
    metrics::FluentdScrapeUri() = agent.url(step.path);
    const auto p = RunPrelude(srv);
    EXPECT_EQ(p.placement, step.placement) << step.path;
    EXPECT_EQ(Fetched(p), step.fetched) << step.path;
  }
  metrics::FluentdScrapeUri() = saved;
}

TEST(MetricsPrelude, MiddlewaresRunFirstAndOnce) {
  metrics::testing::MonitorAgent agent;
  Server srv("plumeter", "test");
  srv.prefetchPluginList = true;
  const std::string saved = metrics::FluentdScrapeUri();
  metrics::FluentdScrapeUri() = agent.url("/api/plugins.json");
  int calls = 0;
  srv.Use({[&calls](Request& r) {
    if (++calls > 1) {
      r.Error = plumeter::Error("rate limited");
      r.Fail(429);
    }
  }});
  auto passed = RunPrelude(srv);
  EXPECT_EQ(passed.placement, http::Placement::Inline);
  // The handler does not run the chain again for a request that passed it in the prelude.
  srv.ServeHTTP(passed.reply, passed.request);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(passed.reply.status(), 200);

  const auto refused = RunPrelude(srv);
  EXPECT_EQ(refused.placement, http::Placement::Answered);
  EXPECT_EQ(refused.reply.status(), 429);
  EXPECT_FALSE(refused.request.prepared.has_value());  // nothing was fetched
  metrics::FluentdScrapeUri() = saved;
}

}  // namespace
}  // namespace plumeter::server
