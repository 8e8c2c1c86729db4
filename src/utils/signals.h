#pragma once

#include <functional>

namespace plumeter::utils {

// Blocks until the first SIGINT or SIGTERM, runs action once with its number, and returns. From
// the moment that first signal arrives, both signals have their default effect again, so a
// second one ends the process at once. Call it from one thread only.
void HandleSignals(const std::function<void(int signo)>& action);

// "interrupt" for SIGINT, "terminated" for SIGTERM, as the daemon's messages name them.
const char* SignalDescription(int signo);

}  // namespace plumeter::utils
