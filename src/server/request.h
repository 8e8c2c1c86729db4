// One request of the metrics path on its way through the middleware chain.
#pragma once

#include <functional>
#include <vector>

#include "http/message.h"
#include "utils/error.h"

namespace plumeter::server {

struct Request;

// A middleware: lets the request pass (Error unset) or answers it itself and sets Error.
// Members of the chain are called from many request threads at once.
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request& Request;
  http::Response& ResponseWriter;  // the reply being built
  std::optional<plumeter::Error> Error;
  const std::vector<HandlerFunc>& handlers;

  // The error reply: text/html, the code, and the error's text without a line end.
  // Error must be set before.
  void Fail(int code);
};

}  // namespace plumeter::server
