// The daemon's whole option table, declared the way main declares it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/app.h"
#include "config/flags.h"
#include "exporter/flags.h"
#include "metrics/flags.h"
#include "server/flags.h"

namespace plumeter {
namespace {

using namespace std::chrono_literals;

// The options go into one process-wide registry, so they are declared once for the suite and not
// before each test. The order of the four DeclareFlags calls is the order in which the help text
// lists the options.
class OptionTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Accessors work before declaration, with empty values.
    EXPECT_EQ(exporter::ConfigFile(), "");
    EXPECT_EQ(server::RateLimitSize(), 0);
    config::DeclareFlags();
    exporter::DeclareFlags();
    metrics::DeclareFlags();
    server::DeclareFlags();
  }
};

TEST_F(OptionTable, HelpListsEveryOptionInRegistrationOrder) {
  // The wanted text is wrapped at a fixed width, so a COLUMNS value from the caller's environment
  // must not be in play.
  unsetenv("COLUMNS");
  cli::Outcome o = cli::App().Parse({"-h"});
  EXPECT_EQ(o.status, 0);
  // An option whose left column is too wide, such as --config with its default, has its help start
  // on the next line.
  EXPECT_EQ(o.err, R"(usage: plumeter [<flags>]

Flags:
  -h, --help                     Show context-sensitive help (also try
                                 --help-long and --help-man).
  -s, --scrape_uri=SCRAPE_URI    Scrape URI
      --insecure                 Ignore server certificate if using https,
                                 Default: false.
  -c, --config="/etc/velk-exporter/plumeter.yaml"
                                 Configuration file
      --fluentd_scrape_uri="http://127.0.0.1:24220/api/plugins.json"
                                 Scrape URI
      --rate_limit_interval=1s   rate limit interval
      --rate_limit_size=100      rate limit size
      --use_ratelimit            use rate limit
      --enable-default-prom-reg  enable default prom reg

)");
}

TEST_F(OptionTable, ValuesReachTheAccessors) {
  // Mixes the accepted forms: a short option with a separate value, one with the value attached,
  // and long options with an equals sign.
  cli::Outcome o = cli::App().Parse({"-s", "http://a/", "--insecure", "-c/tmp/a.yaml",
                                     "--rate_limit_interval=1.5s", "--rate_limit_size=2.9",
                                     "--use_ratelimit", "--enable-default-prom-reg"});
  ASSERT_FALSE(o.exit) << o.err;
  EXPECT_EQ(config::ScrapeUri(), "http://a/");
  EXPECT_TRUE(config::Insecure());
  EXPECT_EQ(exporter::ConfigFile(), "/tmp/a.yaml");
  // Not on the command line above, so this is the declared default.
  EXPECT_EQ(metrics::FluentdScrapeUri(), "http://127.0.0.1:24220/api/plugins.json");
  EXPECT_EQ(server::RateLimitInterval(), 1500ms);
  // The fraction is cut, not rounded: 2.9 gives 2.
  EXPECT_EQ(server::RateLimitSize(), 2);
  EXPECT_TRUE(server::UseRatelimit());
  EXPECT_TRUE(server::EnableDefaultPromReg());
}

}  // namespace
}  // namespace plumeter
