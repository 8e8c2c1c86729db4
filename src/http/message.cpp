/*
 * Finds and replaces headers by a linear scan that ignores case, and collects a reply's status,
 * headers and body in memory.
 */
#include "http/message.h"

#include <strings.h>

namespace plumeter::http {
namespace {
bool SameName(std::string_view a, std::string_view b) {
  // Sizes are compared first because strncasecmp is given only one length, and a view need not end
  // in a null byte.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::string_view Request::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (SameName(h.name, name)) return h.value;
  }
  return {};
}

void ResponseWriter::SetHeader(std::string name, std::string value) {
  for (auto& h : headers_) {
    if (SameName(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers_.push_back({std::move(name), std::move(value)});
}

void ResponseWriter::WriteHeader(int status) {
  // 0 marks a status not yet chosen, which is how later calls are ignored.
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
}

std::string_view ResponseWriter::Header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (SameName(h.name, name)) return h.value;
  }
  return {};
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // Must precede Write, which would otherwise settle the status at 200.
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

}  // namespace plumeter::http
