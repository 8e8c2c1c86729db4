// How the server runs handlers that block (a scrape waits on Fluentd) off its I/O threads.
// The server does not own the threads: whoever builds the server passes this in.
#pragma once

#include <functional>

namespace plumeter::http {

// Runs work later on another thread and returns true, or returns false at once when it cannot
// (the request then gets a 503). Called from the I/O threads; must not block for long.
using Offload = std::function<bool(std::function<void()> work)>;

}  // namespace plumeter::http
