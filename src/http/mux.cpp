#include "http/mux.h"

#include <algorithm>

#include "http/path.h"

namespace plumeter::http {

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
    subtrees_.push_back(&*it);
    std::stable_sort(subtrees_.begin(), subtrees_.end(), [](const auto* a, const auto* b) {
      return a->first.size() > b->first.size();
    });
  }
  return {};
}

const std::pair<const std::string, ServeMux::Entry>* ServeMux::Find(const std::string& path) const {
  if (const auto it = exact_.find(path); it != exact_.end()) return &*it;
  for (const auto* entry : subtrees_) {
    if (path.starts_with(entry->first)) return entry;
  }
  return nullptr;
}

bool ServeMux::ShouldRedirectToSlash(const std::string& path) const {
  if (path.empty() || exact_.contains(path)) return false;
  return exact_.contains(path + "/");
}

Route ServeMux::Match(const Request& r) const {
  if (r.target == "*") return Route{.kind = Route::Kind::BadRequest};

  std::string path = r.path;
  if (r.method != "CONNECT") {
    path = CleanPath(r.path);
  }
  const std::string query = r.rawQuery.empty() ? "" : "?" + r.rawQuery;
  if (ShouldRedirectToSlash(path)) {
    return Route{.kind = Route::Kind::Redirect, .location = EscapePath(path + "/") + query};
  }
  if (path != r.path) {
    return Route{.kind = Route::Kind::Redirect, .location = EscapePath(path) + query};
  }
  if (const auto* entry = Find(path)) {
    return Route{.kind = Route::Kind::Registered,
                 .handler = &entry->second.handler,
                 .blocking = entry->second.blocking};
  }
  return Route{.kind = Route::Kind::NotFound};
}

void ServeMux::Answer(const Route& route, ResponseWriter& w, const Request& r) {
  switch (route.kind) {
    case Route::Kind::Registered:
      (*route.handler)(w, r);
      return;
    case Route::Kind::Redirect:
      PermanentRedirect(w, r, route.location);
      return;
    case Route::Kind::BadRequest:
      if (r.version >= 11) w.SetHeader("Connection", "close");
      w.WriteHeader(400);
      return;
    case Route::Kind::NotFound:
      NotFound(w);
      return;
  }
}

void PermanentRedirect(ResponseWriter& w, const Request& r, std::string_view location) {
  const bool hadContentType = !w.Header("Content-Type").empty();
  w.SetHeader("Location", HexEscapeNonAscii(location));
  if (!hadContentType && (r.method == "GET" || r.method == "HEAD")) {
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(301);
  if (!hadContentType && r.method == "GET") {
    w.Write(fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", HtmlEscape(location)));
  }
}

}  // namespace plumeter::http
