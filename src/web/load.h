// Reading a web configuration and the files it names. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "web/config.h"

namespace plumeter::web {

// LoadWebConfig, also telling which files it read or tried to read (the configuration first),
// so that a failed load can be retried when any of them changes.
Result<WebConfig> LoadWebConfigFiles(const std::string& path, std::vector<std::string>& files);

}  // namespace plumeter::web
