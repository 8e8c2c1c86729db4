#pragma once

#include <string>

namespace plumeter::metrics {

void DeclareFlags();

// --fluentd_scrape_uri; tests may set it directly.
std::string& FluentdScrapeUri();

}  // namespace plumeter::metrics
