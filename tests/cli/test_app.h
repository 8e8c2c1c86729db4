// An application with the daemon's option table, on its own storage, for the cli tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/app.h"

namespace plumeter::cli::testing {

// Storage the options write into. The initial values differ from the declared defaults where there
// are any, so a test can tell whether defaults were applied.
struct Values {
  std::string scrapeUri;
  bool insecure = false;
  std::string config;
  std::string fluentdScrapeUri;
  std::chrono::nanoseconds rateLimitInterval{0};
  std::int64_t rateLimitSize = 0;
  bool useRatelimit = false;
  bool enableDefaultPromReg = false;
  // The defaulted comparison covers every field, including ones added later.
  bool operator==(const Values&) const = default;
};

// What no arguments leave behind.
inline Values Defaults() {
  // These must match the Default strings in MakeApp, such as "1s" and "100". Fields without a
  // declared default keep their initial value.
  Values v;
  v.config = "/etc/velk-exporter/plumeter.yaml";
  v.fluentdScrapeUri = "http://127.0.0.1:24220/api/plugins.json";
  v.rateLimitInterval = std::chrono::seconds(1);
  v.rateLimitSize = 100;
  return v;
}

// The application writes through pointers into v, so v must outlive it. The order of declaration
// is part of the contract: the expected usage and completion texts list the options in this order.
inline std::unique_ptr<Application> MakeApp(Values& v) {
  auto app = std::make_unique<Application>("plumeter");
  app->Flag("scrape_uri", "Scrape URI").Short('s').String(&v.scrapeUri);
  app->Flag("insecure", "Ignore server certificate if using https, Default: false.")
      .Bool(&v.insecure);
  app->Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/velk-exporter/plumeter.yaml")
      .String(&v.config);
  app->SetHelpShort('h');
  app->Flag("fluentd_scrape_uri", "Scrape URI")
      .Default("http://127.0.0.1:24220/api/plugins.json")
      .String(&v.fluentdScrapeUri);
  app->Flag("rate_limit_interval", "rate limit interval")
      .Default("1s")
      .Duration(&v.rateLimitInterval);
  app->Flag("rate_limit_size", "rate limit size").Default("100").Int64(&v.rateLimitSize);
  app->Flag("use_ratelimit", "use rate limit").Bool(&v.useRatelimit);
  app->Flag("enable-default-prom-reg", "enable default prom reg").Bool(&v.enableDefaultPromReg);
  return app;
}

}  // namespace plumeter::cli::testing
