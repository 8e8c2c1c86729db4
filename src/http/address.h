// Splitting a listen address "host:port" the way the configuration joins it. Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace plumeter::http {

struct HostPort {
  std::string host;  // without brackets; empty means every local address
  std::string port;  // as written: digits or a service name
};

// "127.0.0.1:9052", "[::1]:9052", ":9052", "localhost:http". An IPv6 literal must be in
// brackets: "::1:9052" is refused ("address ::1:9052: too many colons in address").
Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace plumeter::http
