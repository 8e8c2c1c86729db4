// The addresses the fetch may send a request to: the scrape URI and every redirect's target.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace plumeter::fetch {

// The scrape URI as libcurl is to get it, or why no request may be made: it must be an absolute
// URI (RFC 3986) with a host and the scheme http or https (in any case). Raw non-ASCII bytes are
// accepted where a browser takes them (the path, the query, an international host name, which
// libcurl converts to ASCII), not in the user info. Error texts never repeat the address, which
// may hold a password.
Result<std::string> requestAddress(std::string_view uri);

// The target of a redirect from base (an address requestAddress gave) to the reference in its
// Location field, held to the same rules.
Result<std::string> redirectAddress(std::string_view base, std::string_view location);

}  // namespace plumeter::fetch
