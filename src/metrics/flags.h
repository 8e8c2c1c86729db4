/*
 * Declares the scrape URI flag and hands out its value.
 */
#pragma once

#include <string>

namespace plumeter::metrics {

void DeclareFlags();

// --fluentd_scrape_uri.
const std::string& FluentdScrapeUri();

}  // namespace plumeter::metrics
