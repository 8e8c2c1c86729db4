/*
 * Copies the built-in ICO bytes into a string once, at construction, and answers each request with
 * that same string, whatever the request asks for.
 */
#include "server/favicon.h"

#include "server/favicon_art.h"

namespace plumeter::server {

favicon::favicon()
    : body_(reinterpret_cast<const char*>(favicon_art::IcoFile().data()),
            favicon_art::IcoFile().size()) {}

void favicon::ServeHTTP(http::ResponseWriter& w, const http::Request& /*r*/) const {
  w.SetHeader("Content-Type", "image/x-icon");
  w.WriteHeader(200);
  w.Write(body_);
}

std::shared_ptr<const favicon> NewFavicon() { return std::make_shared<const favicon>(); }

}  // namespace plumeter::server
