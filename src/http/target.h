// Splitting a request target into the decoded path and the raw query. Pure functions, safe
// from any thread.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <string>
#include <string_view>

#include "http/message.h"
#include "utils/error.h"

namespace plumeter::http {

struct ParsedTarget {
  std::string path;      // percent-decoded; empty for an authority-form CONNECT target
  std::string rawQuery;  // as sent, without the "?"
};

// Accepts the origin form ("/p?q"), the absolute form ("http://host/p?q", routed by its path)
// and, for CONNECT only, the authority form ("host:port"). The asterisk form is the
// multiplexer's business and is refused here like any other target. In the origin form only
// the percent escapes are checked, so that any target the request line allows is served.
Result<ParsedTarget> ParseTarget(std::string_view target, boost::beast::http::verb method);

// The decoded path of a request that reached a handler (its target has been parsed before).
std::string RequestPath(const Request& r);

}  // namespace plumeter::http
