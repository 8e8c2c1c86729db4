// The icon served at "/favicon.ico": one 32x32 image at 32 bits per pixel in an ICO file.
//
// Thread safety: a favicon never changes after construction, so ServeHTTP and body() may be
// called from any number of threads at once; NewFavicon may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "http/message.h"

namespace plumeter::server {

class favicon {
 public:
  favicon();
  // Any method gets the icon.
  http::Response ServeHTTP(const http::Request& r) const;
  const std::string& body() const { return body_; }

 private:
  const std::string body_;
};

std::shared_ptr<const favicon> NewFavicon();

}  // namespace plumeter::server
