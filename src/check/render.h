// The checker's text output: one line per diagnostic, in the FILE:LINE: form that editors and
// CI logs recognise, then the settings with where each came from.
#pragma once

#include <string>

#include "check/report.h"

namespace plumeter::check {

// With strict, warnings count, and print, as errors.
std::string Render(const FileReport& report, bool strict);

// The diagnostics that make the file fail the check.
int CountErrors(const FileReport& report, bool strict);

}  // namespace plumeter::check
