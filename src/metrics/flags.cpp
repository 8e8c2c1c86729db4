/*
 * Binds the scrape URI flag to a file-local string, which callers read by reference once the
 * command line is parsed.
 */
#include "metrics/flags.h"

#include "cli/app.h"

namespace plumeter::metrics {
namespace {
std::string fluentdScrapeUri;
}  // namespace

void DeclareFlags() {
  cli::App()
      .Flag("fluentd_scrape_uri", "Scrape URI")
      .Default("http://127.0.0.1:24220/api/plugins.json")
      .String(&fluentdScrapeUri);
}

const std::string& FluentdScrapeUri() { return fluentdScrapeUri; }

}  // namespace plumeter::metrics
