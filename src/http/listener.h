// Opening the listening socket for a configured address. Internal to the http module (Asio
// types). Safe from any thread; it blocks while a host name is resolved.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "utils/error.h"

namespace plumeter::http::internal {

// Resolves, binds and listens. Errors read like "listen tcp 127.0.0.1:9052: bind: address
// already in use" or "listen tcp: address ::1:9052: too many colons in address".
Result<boost::asio::ip::tcp::acceptor> OpenListener(const boost::asio::any_io_executor& executor,
                                                    std::string_view address);

}  // namespace plumeter::http::internal
