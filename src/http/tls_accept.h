// The start of a connection on the TLS port: telling TLS from plain HTTP, and the handshake,
// both within a time limit. Internal to the http module (Asio and Beast types).
//
// Threads: runs on the connection's executor, like the rest of the connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>

#include "http/connection.h"

namespace plumeter::http::internal {

using TlsStream = boost::beast::ssl_stream<Socket&>;

// A handshake that has not completed by then is dropped: without a limit a silent client
// would hold its slot for ever.
inline constexpr auto kHandshakeLimit = std::chrono::seconds(10);

// Completes the server handshake on conn's socket with ctx. A client that speaks plain HTTP
// gets a 400 saying so; it, a failed handshake and one past the limit give null (the caller
// closes the socket). ctx must outlive the stream.
boost::asio::awaitable<std::unique_ptr<TlsStream>> AcceptTls(std::shared_ptr<Connection> conn,
                                                             boost::asio::ssl::context& ctx);

}  // namespace plumeter::http::internal
