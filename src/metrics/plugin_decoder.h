// Decoding the monitor agent's plugin list. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/plugin.h"
#include "utils/error.h"

namespace plumeter::metrics {

// Decodes one JSON value: an object (or null) whose "plugins" key holds an array of plugin
// objects (or nulls). Keys match exactly or by simple case folding, the last non-null
// occurrence of a key wins, unknown keys are skipped whatever their value, integers must be
// whole numbers within int64, and strings turn invalid UTF-8 and unpaired surrogate escapes
// into U+FFFD. Any violation fails the whole decode; the error text is the decoder's own.
Result<jsonData> decodePlugins(std::string_view body);
// The same for a body the caller gives up: it is parsed where it lies, without a copy when its
// capacity has kDecodePadding bytes to spare.
Result<jsonData> decodePlugins(std::string&& body);
inline constexpr std::size_t kDecodePadding = 16;

// The plugins to report: all but those whose category is exactly "input", in order.
std::vector<Plugin> reportedPlugins(jsonData data);

}  // namespace plumeter::metrics
