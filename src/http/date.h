// The Date header value. Pure function, safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace plumeter::http {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point when);

}  // namespace plumeter::http
