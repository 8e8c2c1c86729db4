/*
 * Registers the exporter's options with cli::App() and holds the configuration path that parsing
 * fills in, so ConfigFile() is meaningful only after parsing.
 */
#include "exporter/flags.h"

#include "cli/app.h"
#include "exporter/man_sections.h"

namespace plumeter::exporter {
namespace {
std::string configFile;
}  // namespace

void DeclareFlags() {
  cli::App()
      .Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/velk-exporter/plumeter.yaml")
      .String(&configFile);
  cli::App().SetHelpShort('h');
  cli::App().SetManSections(ManSections());
}

const std::string& ConfigFile() { return configFile; }

}  // namespace plumeter::exporter
