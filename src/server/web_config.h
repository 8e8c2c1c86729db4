// The web configuration named by the YAML file's web_config_file, loaded at set-up.
#pragma once

#include <memory>

#include "exporter/config.h"
#include "utils/error.h"
#include "web/watcher.h"

namespace plumeter::server {

// Null without web_config_file. A key that is not text, or a file that cannot be read or is
// invalid, is logged and is the error: the daemon must not start with an open endpoint.
Result<std::shared_ptr<web::WebConfigWatcher>> LoadWebConfiguration(const exporter::Config& cfg);

}  // namespace plumeter::server
