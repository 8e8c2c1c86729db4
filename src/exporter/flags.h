#pragma once

#include <string>

namespace plumeter::exporter {

// Declares --config and gives --help its short letter h.
void DeclareFlags();

// --config
const std::string& ConfigFile();

}  // namespace plumeter::exporter
