// The troff manual page of --help-man. Pure function, safe from any thread.
#pragma once

#include <string>

#include "cli/flag.h"

namespace plumeter::cli {

std::string ManPage(const Application::Impl& app);

}  // namespace plumeter::cli
