// Hooks for tests only; the daemon never calls them. Thread-safe like the rest of the logger.
#pragma once

#include "logger/standard_streams.h"  // RedirectStandardStreams

namespace plumeter::logger {

// Back to the settings the process starts with: standard error (as currently redirected),
// start-up layout, level info, no caller locations.
void ResetForTest();

}  // namespace plumeter::logger
