// The usage text of --help and --help-long. Safe from any thread (OutputWidth reads the
// environment, which nothing changes while the options are parsed).
#pragma once

#include <cstdint>
#include <string>

#include "cli/flag.h"

namespace plumeter::cli {

// "-c, --config=\"/etc/a.yaml\"", "--insecure", "--rate_limit_interval=1s",
// "-s, --scrape_uri=SCRAPE_URI": the option as help and the manual page show it.
std::string FlagForm(const FlagSpec& flag);

std::string UsageText(const Application::Impl& app, std::int64_t width);

// COLUMNS when it is an integer, else the terminal width when known (> 0), else 80.
// An integer COLUMNS is taken whatever its value: a width too small to leave room for help
// text after the first column, 0 and negative ones included, puts each help word on a line
// of its own (the first column is never cut). So 0 and 1 read alike, and a smaller width never
// gives wider output than a larger one.
std::int64_t OutputWidth(int terminalWidth);

}  // namespace plumeter::cli
