// The usage text of --help and --help-long. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"

namespace plumeter::cli {

// "-c, --config=\"/etc/a.yaml\"", "--insecure", "--rate_limit_interval=1s",
// "-s, --scrape_uri=SCRAPE_URI": the option as help and the manual page show it.
std::string FlagForm(const FlagSpec& flag);

// Splits text at blanks into lines of at most width characters; a longer word stands alone.
std::vector<std::string> WrapWords(std::string_view text, int width);

std::string UsageText(const Application::Impl& app, int width);

// COLUMNS when it holds a positive integer, else the terminal width when known (> 0), else 80.
int OutputWidth(std::optional<std::string_view> columnsEnv, int terminalWidth);

}  // namespace plumeter::cli
