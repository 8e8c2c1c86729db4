// Options declared by the config namespace, and the checks that run right after parsing.
#pragma once

#include <string>

namespace plumeter::config {

void DeclareFlags();

// --scrape_uri (may be replaced by the checks after parsing) and --insecure.
std::string& ScrapeUri();
bool Insecure();

// Validates --scrape_uri (warnings and replacement by the empty default) and warns about
// --insecure. Never fails.
void CheckFlags();

}  // namespace plumeter::config
