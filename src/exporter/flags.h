#pragma once

#include <string>

namespace plumeter::exporter {

// Declares --config, gives --help its short letter h and the manual page its sections after
// OPTIONS.
void DeclareFlags();

// --config
const std::string& ConfigFile();

}  // namespace plumeter::exporter
