// The file layout of the log: a line template whose placeholders are filled in one after
// another by plain text replacement. Format keeps no state between calls, so one Formatter may
// be used by several threads at once as long as nobody changes its fields meanwhile; the
// logger calls it under its own lock.
#pragma once

#include <string>

#include "formatter/entry.h"

namespace plumeter::formatter {

inline constexpr std::string_view kDefaultLogFormat =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

class Formatter {
 public:
  // Empty: RFC 3339 with nanoseconds in the local zone. Otherwise a strftime(3) layout, since
  // nothing in the daemon sets one and that is the layout language of the platform.
  std::string TimestampFormat;
  // Empty: kDefaultLogFormat.
  std::string LogFormat;

  // Each placeholder's first occurrence only, in a fixed order (%time%, %message%,
  // %levelname%, %lineno%, %filename% or the whole caller group, %extends%), so the message
  // text itself is never rewritten.
  std::string Format(const Entry& entry) const;
};

}  // namespace plumeter::formatter
