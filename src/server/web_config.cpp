/*
 * Turns the web configuration settings into a watcher, a null pointer when no file is named, or a
 * logged error that stops the set-up.
 */
#include "server/web_config.h"

#include "logger/logger.h"

namespace plumeter::server {

Result<std::shared_ptr<web::WebConfigWatcher>> LoadWebConfiguration(const exporter::Config& cfg) {
  // Tested before the empty name: a rejected key could otherwise pass for a missing one and the
  // daemon would start without the configuration asked for.
  if (cfg.WebConfigFileError) {
    logger::Errorf("Invalid web configuration: {}", *cfg.WebConfigFileError);
    return Fail(*cfg.WebConfigFileError);
  }
  if (cfg.WebConfigFile.empty()) return nullptr;
  auto watcher = web::WebConfigWatcher::Open(cfg.WebConfigFile);
  if (!watcher) {
    logger::Errorf("Invalid web configuration: {}", watcher.error());
    return Fail(watcher.error());
  }
  const auto& active = (*watcher)->Current();
  logger::Infof("Web configuration {} loaded: TLS {}, basic authentication {}", cfg.WebConfigFile,
                active->config.tls_context ? "on" : "off", active->auth->Required() ? "on" : "off");
  return std::move(*watcher);
}

}  // namespace plumeter::server
