// Checks a scrape URI. Pure function, safe from any thread.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace plumeter::utils {

// Parses text as an HTTP request target: an absolute URI (RFC 3986; the scheme compared
// lower-cased) or an absolute path with an optional query. Errors:
// "invalid URI format: <reason>" when it does not parse, "unsupported scheme: <scheme>" when
// the scheme is not http or https (empty for an absolute path).
Status ValidateURI(std::string_view text);

}  // namespace plumeter::utils
