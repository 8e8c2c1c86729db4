// The HTTP/1.x listener: accepts connections, serves each one as a coroutine on one I/O
// thread, hands blocking handlers to the offload it is given, and shuts down gracefully.
//
// Threads: ListenAndServe blocks its caller; Shutdown and Port may be called from any
// thread while it runs, Shutdown not from a handler. The destructor must not run concurrently
// with other calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/mux.h"
#include "http/offload.h"
#include "utils/error.h"

namespace plumeter::web {
class WebConfigWatcher;
}

namespace plumeter::http {

class Server {
 public:
  // address: "host:port" as configured. An empty host listens on every local address; a
  // host name is resolved; an IPv6 literal needs brackets ("[::1]:9052"). offload runs the
  // blocking handlers; what it runs them on must outlive the server.
  // web: the web configuration (TLS, basic authentication, headers) for each new connection;
  // null for plain HTTP.
  Server(std::string address, std::shared_ptr<const ServeMux> mux, Offload offload,
         std::shared_ptr<web::WebConfigWatcher> web = nullptr);
  // Stops what still runs. Waits for offloaded handlers to return or be dropped.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves until Shutdown; then returns no error (also when Shutdown came first:
  // a server that was shut down never starts again). Otherwise the listener's error, e.g.
  // "listen tcp 127.0.0.1:9052: bind: address already in use".
  Status ListenAndServe();

  enum class ShutdownOutcome { Completed, TimedOut, Failed };
  struct ShutdownResult {
    ShutdownOutcome outcome;
    std::optional<plumeter::Error> error;  // Failed: why closing the listener failed
  };
  // Stops accepting, closes idle connections at once and every other connection after its
  // reply, and waits until all are closed or the deadline passes (TimedOut; what is still
  // open is left to itself). Once all are closed the I/O threads are joined.
  ShutdownResult Shutdown(std::chrono::steady_clock::time_point deadline);

  // The bound port once listening (tests bind port 0); 0 before.
  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumeter::http
