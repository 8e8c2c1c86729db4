/*
 * Turns a request's Error into its reply; with Error unset the body is empty.
 */
#include "server/request.h"

namespace plumeter::server {

void Request::Fail(int code) {
  ResponseWriter.result(static_cast<unsigned>(code));
  ResponseWriter.set(boost::beast::http::field::content_type, "text/html");
  ResponseWriter.body() = Error ? Error->message() : std::string();
}

}  // namespace plumeter::server
