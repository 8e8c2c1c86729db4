// Splitting a request target into the decoded path and the raw query. Pure functions, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace plumeter::http {

struct ParsedTarget {
  std::string path;      // percent-decoded; empty for an authority-form CONNECT target
  std::string rawQuery;  // as sent, without the "?"
};

// Accepts the origin form ("/p?q"), the absolute form ("http://host/p?q", routed by its path)
// and, for CONNECT only, the authority form ("host:port"). The asterisk form is the
// multiplexer's business and is refused here like any other target.
Result<ParsedTarget> ParseTarget(std::string_view target, std::string_view method);

// Decodes %XX escapes; a "%" not followed by two hex digits is an error. "+" stays "+".
Result<std::string> PercentDecode(std::string_view text);

}  // namespace plumeter::http
