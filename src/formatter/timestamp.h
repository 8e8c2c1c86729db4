// Texts of a point in time in the process's local zone. Safe to call from several threads
// at once (localtime_r); the zone is the one last loaded by tzset().
#pragma once

#include <chrono>
#include <string>

namespace plumeter::formatter {

// RFC 3339 with the fraction of the second trimmed of trailing zeros (none at all when it is
// zero) and "Z" at offset zero: 2024-05-06T07:08:09.5+08:00, 2024-05-06T07:08:09Z.
std::string Rfc3339Nano(std::chrono::system_clock::time_point t);

// Date, time with the same fraction rule, numeric offset and zone abbreviation:
// 2024-05-06 07:08:09.5 +0800 CST.
std::string DateTimeWithZone(std::chrono::system_clock::time_point t);

// strftime(3) layout applied to the local time; an empty result when the layout expands to
// nothing or to something unreasonably long.
std::string Strftime(std::chrono::system_clock::time_point t, const std::string& layout);

}  // namespace plumeter::formatter
