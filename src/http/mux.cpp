/*
 * Stores handlers by path pattern and picks one for each request. Handle fills a map and a list of
 * its subtree patterns, which Find searches in that order. Match only decides and returns a Route;
 * Answer then builds the reply from it, so a caller can read the blocking flag in between and
 * choose where to run the handler. A Route points into the map, so it must not outlive the
 * ServeMux.
 */
#include "http/mux.h"

#include <algorithm>

#include "http/path.h"

namespace plumeter::http {
namespace bhttp = boost::beast::http;

Status ServeMux::Handle(std::string pattern, Handler handler, bool blocking) {
  if (pattern.empty()) return Fail("http: invalid pattern");
  if (pattern.front() != '/') {
    // Host-qualified patterns are not supported: the host plays no part in routing.
    return Fail(fmt::format("http: pattern must begin with \"/\": \"{}\"", pattern));
  }
  if (!handler) return Fail("http: nil handler");
  if (exact_.contains(pattern)) {
    return Fail(fmt::format("http: multiple registrations for {}", pattern));
  }
  const auto [it, inserted] =
      exact_.emplace(std::move(pattern), Entry{std::move(handler), blocking});
  if (it->first.back() == '/') {
    // Map nodes do not move on later insertions, so the stored pointer stays valid.
    subtrees_.push_back(&*it);
    std::stable_sort(subtrees_.begin(), subtrees_.end(), [](const auto* a, const auto* b) {
      return a->first.size() > b->first.size();
    });
  }
  return {};
}

const std::pair<const std::string, ServeMux::Entry>* ServeMux::Find(const std::string& path) const {
  if (const auto it = exact_.find(path); it != exact_.end()) return &*it;
  // The list is longest first, so the first prefix hit wins: with "/" and "/static/" registered,
  // "/static/a.css" goes to "/static/".
  for (const auto* entry : subtrees_) {
    if (path.starts_with(entry->first)) return entry;
  }
  return nullptr;
}

Route ServeMux::Match(const Request& r, const ParsedTarget& target) const {
  if (r.target() == "*") return Route{.kind = Route::Kind::BadRequest};

  // A CONNECT path is taken as it stands, so it may be empty and cannot trigger the clean-path
  // redirect below; CleanPath gives at least "/".
  const std::string path =
      r.method() == bhttp::verb::connect ? target.path : CleanPath(target.path);
  const std::string query = target.rawQuery.empty() ? "" : "?" + target.rawQuery;
  // A subtree root without its slash, when not registered itself.
  if (!path.empty() && !exact_.contains(path) && exact_.contains(path + "/")) {
    // Tested before the clean-path redirect so that "//api" reaches "/api/" in one step, not by
    // way of "/api".
    return Route{.kind = Route::Kind::Redirect, .location = EscapePath(path + "/") + query};
  }
  if (path != target.path) {
    return Route{.kind = Route::Kind::Redirect, .location = EscapePath(path) + query};
  }
  if (const auto* entry = Find(path)) {
    return Route{.kind = Route::Kind::Registered,
                 .handler = &entry->second.handler,
                 .blocking = entry->second.blocking};
  }
  return Route{.kind = Route::Kind::NotFound};
}

Response ServeMux::Answer(const Route& route, const Request& r) {
  switch (route.kind) {
    case Route::Kind::Registered:
      return (*route.handler)(r);
    case Route::Kind::Redirect: {
      // A 301 the way browsers and scrapers expect: Location, an HTML type for GET and HEAD,
      // and a small HTML body naming the target for GET.
      Response res;
      res.result(bhttp::status::moved_permanently);
      // The path part is already escaped, but the query was appended as it stood and may hold
      // bytes unfit for a header.
      res.set(bhttp::field::location, HexEscapeNonAscii(route.location));
      const bool get = r.method() == bhttp::verb::get;
      if (get || r.method() == bhttp::verb::head) {
        res.set(bhttp::field::content_type, "text/html; charset=utf-8");
      }
      if (get) {
        res.body() =
            fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", HtmlEscape(route.location));
      }
      return res;
    }
    case Route::Kind::BadRequest: {
      Response res;
      res.result(bhttp::status::bad_request);
      // HTTP/1.0 closes by default, so only 1.1 has to say so.
      if (r.version() >= 11) res.set(bhttp::field::connection, "close");
      return res;
    }
    case Route::Kind::NotFound:
      break;
  }
  return NotFound();
}

}  // namespace plumeter::http
