#include "metrics/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <memory>

namespace plumeter::metrics {
namespace {

// curl_global_init is not thread-safe, and scrapes may run in parallel: call it once.
CURLcode initCurlOnce() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

struct CurlHandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// What the callbacks learn while the transfer runs.
struct Transfer {
  std::size_t maxBodyBytes = 0;
  std::string body;
  bool overLimit = false;
  // A status line of the answer that counts has arrived: not an interim 1xx answer and not a
  // redirect that the client is about to follow.
  bool statusSeen = false;
  long status = 0;
  bool hasLocation = false;
};

bool isFollowedRedirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// "HTTP/1.1 200 OK" -> 200; -1 when the line is no status line.
long statusOf(std::string_view line) {
  if (!line.starts_with("HTTP/")) return -1;
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp + 4 > line.size()) return -1;
  long code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (const long code = statusOf(line); code >= 0) {
    t->statusSeen = true;
    t->status = code;
    t->hasLocation = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t->hasLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    if (t->status / 100 == 1 || (isFollowedRedirect(t->status) && t->hasLocation)) {
      t->statusSeen = false;
    }
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->status != 200) return 0;  // the body of a failed answer is not read
  if (n > t->maxBodyBytes - t->body.size()) {
    t->overLimit = true;
    return 0;
  }
  try {
    t->body.append(data, n);
  } catch (...) {  // an exception must not cross the C library
    return 0;
  }
  return n;
}

template <class T>
bool set(CURL* h, CURLoption option, T value) {
  return curl_easy_setopt(h, option, value) == CURLE_OK;
}

}  // namespace

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options) {
  if (const CURLcode rc = initCurlOnce(); rc != CURLE_OK) {
    return Error(fmt::format("failed to fetch data: {}", curl_easy_strerror(rc)));
  }
  CurlHandle handle(curl_easy_init());
  if (!handle) return Error("failed to fetch data: cannot create an HTTP client");
  CURL* h = handle.get();

  Transfer t;
  t.maxBodyBytes = options.maxBodyBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  const bool configured =
      set(h, CURLOPT_ERRORBUFFER, errorText) && set(h, CURLOPT_URL, uri.c_str()) &&
      set(h, CURLOPT_NOSIGNAL, 1L) &&  // several threads scrape; signals are the daemon's
      set(h, CURLOPT_PROXY, "") &&     // no proxy, whatever the environment says
      set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      set(h, CURLOPT_ACCEPT_ENCODING, "gzip") && set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
      set(h, CURLOPT_MAXREDIRS, 9L) &&  // the tenth redirect in a row fails the fetch
      set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
      set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
      set(h, CURLOPT_SSL_VERIFYPEER, options.insecure ? 0L : 1L) &&
      set(h, CURLOPT_SSL_VERIFYHOST, options.insecure ? 0L : 2L) &&
      set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) &&
      set(h, CURLOPT_FORBID_REUSE, 1L) && set(h, CURLOPT_FRESH_CONNECT, 1L) &&
      set(h, CURLOPT_HEADERFUNCTION, onHeader) && set(h, CURLOPT_HEADERDATA, &t) &&
      set(h, CURLOPT_WRITEFUNCTION, onBody) && set(h, CURLOPT_WRITEDATA, &t);
  if (!configured) {
    return Error(fmt::format("failed to fetch data: {}",
                             errorText[0] ? errorText : "cannot configure the HTTP client"));
  }

  const CURLcode rc = curl_easy_perform(h);
  if (t.overLimit) {
    return Error(fmt::format("failed to read response body: the body exceeds {} bytes",
                             options.maxBodyBytes));
  }
  if (rc != CURLE_OK) {
    const char* reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    if (!t.statusSeen) return Error(fmt::format("failed to fetch data: {}", reason));
    if (t.status != 200) return Error(fmt::format("unexpected status code: {}", t.status));
    return Error(fmt::format("failed to read response body: {}", reason));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Error(fmt::format("unexpected status code: {}", status));
  return std::move(t.body);
}

}  // namespace plumeter::metrics
