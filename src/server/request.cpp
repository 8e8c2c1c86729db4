/*
 * Writes the error reply of a middleware that turned a request down.
 */
#include "server/request.h"

namespace plumeter::server {

void Request::Fail(int code) {
  ResponseWriter.SetHeader("Content-Type", "text/html");
  ResponseWriter.WriteHeader(code);
  if (Error) ResponseWriter.Write(Error->message());
}

}  // namespace plumeter::server
