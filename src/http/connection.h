// One HTTP/1.x connection served as a coroutine. Internal to the http module: this header
// pulls in Asio, so only the module's own sources include it.
//
// Threads: a Connection is touched only by the one thread that runs its socket's executor,
// including BeginClose. ServeConnection may run for many connections at once.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "http/mux.h"
#include "http/offload.h"
#include "web/watcher.h"

namespace plumeter::http::internal {

// TCP for the listener, a local socket pair for ServeBytes.
using Socket = boost::asio::generic::stream_protocol::socket;

// Awaits an operation for its error code (and result) instead of having it thrown.
inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

// Counts offloaded handlers not yet finished: their completions post to the I/O executor, which
// must outlive them. Safe from any thread.
class InFlight {
 public:
  void Begin();
  void End();
  // Returns once every Begin has had its End.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

struct Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}

  // Graceful shutdown: an idle connection closes now, a busy one after its current reply.
  void BeginClose();

  Socket socket;
  // The web configuration in force when the connection arrived (TLS, authentication,
  // headers), null without one; kept for the connection's life.
  std::shared_ptr<const web::ActiveWebConfig> web;
  bool idle = true;      // waiting for the first byte of a request
  bool closing = false;  // no further request will be read
};

// Reads requests, routes them through the multiplexer and writes the replies until the
// peer closes, a request asks to close, an error occurs or BeginClose is called. Blocking
// handlers run through offload, counted in inFlight; the coroutine resumes on the socket's
// executor. offload and inFlight must outlive the connection.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn,
                                             std::shared_ptr<const ServeMux> mux,
                                             const Offload& offload, InFlight& inFlight);

}  // namespace plumeter::http::internal
