// The request and reply that route handlers see: Beast's own messages. A handler returns its
// reply whole; the connection adds Date, Content-Length and Connection and sends it (without
// the body for HEAD).
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

namespace plumeter::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Status, text/plain; charset=utf-8, nosniff, and the text plus a line feed.
Response Error(std::string_view text, unsigned status);
// The standard not-found reply: 404 and "404 page not found\n".
Response NotFound();

}  // namespace plumeter::http
