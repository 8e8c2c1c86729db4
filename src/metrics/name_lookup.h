// Resolves a host name within a deadline. getaddrinfo cannot be interrupted, so it runs on a
// thread of its own that the caller stops waiting for at the deadline; the thread ends when
// the lookup does. Safe from any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/error.h"

namespace plumeter::metrics {

// The addresses of host (a name, or an IPv4 or IPv6 address without brackets) at port, in
// the order the system gives them. The error text is the reason alone.
Result<std::vector<boost::asio::ip::tcp::endpoint>> lookUp(
    const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace plumeter::metrics
