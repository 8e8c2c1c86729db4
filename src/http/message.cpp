/*
 * Builds small plain-text error replies in memory, the fixed 404 by the same route as the others,
 * and leaves Content-Length to the sending side.
 */
#include "http/message.h"

#include <string>

namespace plumeter::http {
namespace bhttp = boost::beast::http;

Response Error(std::string_view text, unsigned status) {
  Response res;
  res.result(status);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().reserve(text.size() + 1);
  res.body().append(text);
  res.body().push_back('\n');
  return res;
}

Response NotFound() { return Error("404 page not found", 404); }

}  // namespace plumeter::http
