// Kept apart from config.cpp so that code using only the path-taking functions does not
// need the option registry.
#include "exporter/config.h"
#include "exporter/flags.h"

namespace plumeter::exporter {

Status Unpack(config::Settings& settings) { return UnpackFile(ConfigFile(), settings); }

}  // namespace plumeter::exporter
