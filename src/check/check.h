// Checks configuration files with the daemon's own decoder and rules, before they are rolled
// out: every diagnostic the daemon would log for the file, every key that names no setting,
// and the settings the daemon would run with. Pure apart from reading the file; safe to call
// from several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "check/report.h"

namespace plumeter::check {

// The report for a file's text; path only names it.
FileReport CheckText(std::string path, std::string_view text);

// Reads the file first: a file that cannot be read is an error, as it is for the daemon.
FileReport CheckFile(const std::string& path);

}  // namespace plumeter::check
