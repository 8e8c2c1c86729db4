// The request multiplexer: routes a request by its path to the handler registered for the
// longest matching pattern, in the classic way (exact patterns, "/"-terminated subtree
// patterns, redirects to the clean path and to the subtree root).
//
// Threads: Handle is for set-up, before serving. Everything const may be called from any
// number of threads at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/target.h"
#include "utils/error.h"

namespace plumeter::http {

// Returns the whole reply. The request's decoded path is RequestPath(r).
using Handler = std::function<Response(const Request&)>;

// What the multiplexer decided for one request.
struct Route {
  enum class Kind { Registered, Redirect, BadRequest, NotFound };
  Kind kind = Kind::NotFound;
  const Handler* handler = nullptr;  // Kind::Registered: the registered handler
  bool blocking = false;             // Kind::Registered: run it off the I/O threads
  std::string location;              // Kind::Redirect: the Location value (with query)
};

class ServeMux {
 public:
  // Registers a pattern. A pattern must begin with "/"; empty patterns and a pattern
  // registered twice are errors. blocking: the handler does blocking work (the metrics
  // gather waits on Fluentd for seconds), so the server runs it off the I/O threads.
  Status Handle(std::string pattern, Handler handler, bool blocking = false);

  // Decides what answers the request, whose target parsed as target: a registered handler,
  // or the multiplexer's own reply.
  Route Match(const Request& r, const ParsedTarget& target) const;

  // Answers the request the route names, calling a registered handler inline.
  static Response Answer(const Route& route, const Request& r);

 private:
  struct Entry {
    Handler handler;
    bool blocking;
  };
  const std::pair<const std::string, Entry>* Find(const std::string& path) const;

  std::map<std::string, Entry> exact_;
  // Subtree patterns (ending in "/"), longest first.
  std::vector<const std::pair<const std::string, Entry>*> subtrees_;
};

}  // namespace plumeter::http
