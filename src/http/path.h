// Path and URL text helpers for the multiplexer's redirects. Pure functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace plumeter::http {

// The canonical form of a rooted path: no empty, "." or ".." segments; ".." never climbs
// above the root; a trailing slash is kept; "" becomes "/".
std::string CleanPath(std::string_view path);

// Escapes a decoded path for use in a URL: unreserved characters and the sub-delimiters
// allowed in a path stay, everything else becomes %XX.
std::string EscapePath(std::string_view path);

// Escapes bytes outside printable ASCII as %XX, so that a header value stays one token run.
std::string HexEscapeNonAscii(std::string_view text);

// Escapes the five characters that are special in HTML text and attributes.
std::string HtmlEscape(std::string_view text);

}  // namespace plumeter::http
