// Runs one curl transfer to its end, like curl_easy_perform, on a driver (multi handle) lent
// from a small pool instead of one built and torn down per transfer.
#pragma once

#include <curl/curl.h>

namespace plumeter::metrics {

// Thread-safe; the easy handle must not be in use elsewhere.
CURLcode performTransfer(CURL* h);

}  // namespace plumeter::metrics
