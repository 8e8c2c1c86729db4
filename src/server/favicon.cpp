/*
 * Answers requests with an icon copied into a string once, at construction.
 */
#include "server/favicon.h"

#include "server/favicon_art.h"

namespace plumeter::server {

// The size is passed along because the icon contains zero bytes, which would end a plain C string
// early.
favicon::favicon()
    : body_(reinterpret_cast<const char*>(favicon_art::IcoFile().data()),
            favicon_art::IcoFile().size()) {}

http::Response favicon::ServeHTTP(const http::Request& /*r*/) const {
  http::Response res;
  res.set(boost::beast::http::field::content_type, "image/x-icon");
  res.body() = body_;
  return res;
}

std::shared_ptr<const favicon> NewFavicon() { return std::make_shared<const favicon>(); }

}  // namespace plumeter::server
