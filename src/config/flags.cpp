#include "config/flags.h"

#include "cli/app.h"
#include "logger/logger.h"
#include "utils/uri.h"

namespace plumeter::config {
namespace {

std::string scrapeUri;
bool insecure = false;

// What --scrape_uri falls back to when its value is rejected: nothing, so that the
// configuration file's own scrape URI is not overridden by a bad option.
const std::string kDefaultScrapeUri;

}  // namespace

void DeclareFlags() {
  cli::App().Flag("scrape_uri", "Scrape URI").Short('s').String(&scrapeUri);
  cli::App()
      .Flag("insecure", "Ignore server certificate if using https, Default: false.")
      .Bool(&insecure);
}

std::string& ScrapeUri() { return scrapeUri; }
bool Insecure() { return insecure; }

void CheckFlags() {
  if (!scrapeUri.empty()) {
    if (auto status = utils::ValidateURI(scrapeUri); !status) {
      logger::Warnf("Invalid scrape uri: {}", status.error());
      logger::Warnf("Use default scrape uri: {}", kDefaultScrapeUri);
      scrapeUri = kDefaultScrapeUri;
    }
  }
  if (insecure) {
    logger::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
}

}  // namespace plumeter::config
