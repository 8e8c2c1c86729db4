// The request and reply that route handlers see. A handler fills the reply; the listener
// sends it whole, with Content-Length (and without the body for HEAD).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumeter::http {

struct HeaderField {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;     // as sent: "GET", "POST", ...
  std::string target;     // the request target as sent, e.g. "/metrics?x=1" or "*"
  std::string path;       // decoded path of the target
  std::string rawQuery;   // the part after "?", without it
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<HeaderField> headers;

  // First value of a header, matched without regard to case; empty when absent.
  std::string_view Get(std::string_view name) const;
};

class ResponseWriter {
 public:
  // Replaces a header of the same name (case-insensitive).
  void SetHeader(std::string name, std::string value);
  // Only the first call counts; a Write without it means 200.
  void WriteHeader(int status);
  void Write(std::string_view bytes);

  int status() const { return status_ == 0 ? 200 : status_; }
  bool headerWritten() const { return status_ != 0; }
  const std::vector<HeaderField>& headers() const { return headers_; }
  std::string_view Header(std::string_view name) const;
  const std::string& body() const { return body_; }
  std::string& mutableBody() { return body_; }

 private:
  int status_ = 0;
  std::vector<HeaderField> headers_;
  std::string body_;
};

// The standard not-found reply: 404, text/plain; charset=utf-8, nosniff, "404 page not found\n".
void NotFound(ResponseWriter& w);
// Status, text/plain; charset=utf-8, nosniff, and the text plus a line feed.
void Error(ResponseWriter& w, std::string_view text, int status);

}  // namespace plumeter::http
