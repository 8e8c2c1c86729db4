// Decoding the monitor agent's plugin list. Pure functions, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// Decodes one JSON value: an object (or null) whose "plugins" key holds an array of plugin
// objects (or nulls). Keys match exactly or by simple case folding, the last non-null
// occurrence of a plugin field wins while the last "plugins" wins even when it is null,
// unknown keys are skipped whatever their value, integers must be
// whole numbers within int64, and strings turn invalid UTF-8 and unpaired surrogate escapes
// into U+FFFD. Objects and arrays nest at most 1,000 deep. Any violation fails the whole
// decode; the error text is the decoder's own.
//
// With extended true every plugin also gets its Extras: a field that is absent, null or not a
// number (a retry.next_time that is not "YYYY-MM-DD HH:MM:SS +ZZZZ") stays NaN and never fails
// the decode. Extra field keys match like the others.
Result<jsonData> decodePlugins(std::string_view body, bool extended = false);

// The plugins to report: all but those whose category is exactly "input", in order.
std::vector<Plugin> reportedPlugins(jsonData data);

}  // namespace plumeter::metrics
