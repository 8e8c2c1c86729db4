// One HTTP/1.x connection served as a coroutine. Internal to the http module: this header
// pulls in Asio, so only the module's own sources include it.
//
// Threads: a Connection is touched only on its socket's executor (a strand), including
// BeginClose. ServeConnection may run for many connections at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <memory>

#include "http/mux.h"
#include "http/worker_pool.h"

namespace plumeter::http::detail {

// TCP for the listener, a local socket pair for ServeBytes.
using Socket = boost::asio::generic::stream_protocol::socket;

struct Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}

  // Graceful shutdown: an idle connection closes now, a busy one after its current reply.
  void BeginClose();

  Socket socket;
  bool idle = true;      // waiting for the first byte of a request
  bool closing = false;  // no further request will be read
};

// Reads requests, routes them through the multiplexer and writes the replies until the
// peer closes, a request asks to close, an error occurs or BeginClose is called. Blocking
// handlers run on the pool; the coroutine resumes on the socket's executor.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn,
                                             std::shared_ptr<const ServeMux> mux, WorkerPool& pool);

}  // namespace plumeter::http::detail
