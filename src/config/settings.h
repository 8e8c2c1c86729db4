#pragma once

#include <string>

namespace plumeter::config {

// Decoded from the configuration file at the end of set-up; nothing reads it afterwards.
struct Settings {
  std::string ScrapeUri;  // yaml: scrape_uri
  bool Insecure = false;  // yaml: insecure
};

}  // namespace plumeter::config
