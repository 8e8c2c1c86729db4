#include "metrics/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "metrics/curl_driver.h"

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

constexpr long kReadBufferBytes = 64 * 1024;

// Body bytes held by all fetches in flight.
std::atomic<std::size_t> g_bodyBytesInFlight{0};

// What the callbacks learn while the transfer runs.
struct Transfer {
  std::size_t maxBodyBytes = 0;
  std::size_t maxBodyBytesInFlight = 0;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds timeout{};
  std::string body;
  std::size_t reserved = 0;  // our share of g_bodyBytesInFlight
  bool overLimit = false;
  bool overBudget = false;
  bool timedOut = false;
  // A status line of the answer that counts has arrived: not an interim 1xx answer and not a
  // redirect that the client is about to follow.
  bool statusSeen = false;
  long status = 0;
  bool hasLocation = false;
  // Content-Length of the answer that counts, when its body is not content-coded.
  std::size_t announced = 0;
  bool coded = false;
};

// The size of the last body read, a good first guess for the next one: reserving it up front
// saves copying a growing buffer of hundreds of KiB again and again.
std::atomic<std::size_t> g_lastBodySize{0};

std::size_t parseLength(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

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
    t->announced = 0;
    t->coded = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t->hasLocation = true;
  } else if (line.size() >= 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    t->announced = parseLength(line.substr(15));
  } else if (line.size() >= 17 && strncasecmp(line.data(), "content-encoding:", 17) == 0) {
    t->coded = true;
  } else if (line == "\r\n" || line == "\n") {
    if (t->status / 100 == 1 || (isFollowedRedirect(t->status) && t->hasLocation)) {
      t->statusSeen = false;
    }
  }
  return size * count;
}

// Takes n more bytes from the shared budget; false when that would pass the budget.
bool reserveInFlight(Transfer& t, size_t n) {
  size_t held = g_bodyBytesInFlight.load(std::memory_order_relaxed);
  do {
    if (n > t.maxBodyBytesInFlight || held > t.maxBodyBytesInFlight - n) return false;
  } while (!g_bodyBytesInFlight.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  t.reserved += n;
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->status != 200) return 0;  // the body of a failed answer is not read
  // curl checks its time limit between socket reads only, and one read of a gzip answer can
  // inflate to megabytes: check here too.
  if (std::chrono::steady_clock::now() > t->deadline) {
    t->timedOut = true;
    return 0;
  }
  if (n > t->maxBodyBytes - t->body.size()) {
    t->overLimit = true;
    return 0;
  }
  // Reserve for the capacity the string is about to have, not just its size.
  const size_t wanted = t->body.size() + n;
  if (wanted > t->body.capacity()) {
    size_t capacity = std::min(std::max(wanted, 2 * t->body.capacity()), t->maxBodyBytes);
    if (t->body.empty()) {
      // First bytes: room for the whole body when its size is known or can be guessed, if
      // the shared budget allows; otherwise the buffer grows as usual.
      const size_t guess = std::min(
          std::max(t->coded ? 0 : t->announced, g_lastBodySize.load(std::memory_order_relaxed)),
          t->maxBodyBytes);
      if (guess > capacity && reserveInFlight(*t, guess - t->reserved)) capacity = guess;
    }
    if (capacity > t->reserved && !reserveInFlight(*t, capacity - t->reserved)) {
      t->overBudget = true;
      return 0;
    }
    try {
      t->body.reserve(capacity);
    } catch (...) {  // an exception must not cross the C library
      return 0;
    }
  }
  t->body.append(data, n);
  return n;
}

// Stops a transfer that stalls inside a callback-free stretch past the deadline.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() > t->deadline) {
    t->timedOut = true;
    return 1;
  }
  return 0;
}

// Gives the transfer's share of the shared budget back, whatever way the fetch ends.
struct InFlightRelease {
  Transfer& t;
  ~InFlightRelease() { g_bodyBytesInFlight.fetch_sub(t.reserved, std::memory_order_relaxed); }
};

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
  t.maxBodyBytesInFlight = options.maxBodyBytesInFlight;
  t.timeout = options.timeout;
  t.deadline = std::chrono::steady_clock::now() + options.timeout;
  InFlightRelease release{t};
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
      set(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L) && set(h, CURLOPT_HEADERFUNCTION, onHeader) &&
      set(h, CURLOPT_HEADERDATA, &t) && set(h, CURLOPT_WRITEFUNCTION, onBody) &&
      set(h, CURLOPT_WRITEDATA, &t) && set(h, CURLOPT_XFERINFOFUNCTION, onProgress) &&
      set(h, CURLOPT_XFERINFODATA, &t) && set(h, CURLOPT_NOPROGRESS, 0L) &&
      // An announced length over the bound fails before any byte of the body is read.
      set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes)) &&
      // Reads of up to 64 KiB instead of curl's 16 KiB: a 383 KiB plugin list took 26 reads
      // and 27 polls per fetch at the default (about 10 in all with 256 KiB, for little CPU;
      // 64 KiB keeps the buffer each fetch holds small).
      set(h, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  if (!configured) {
    return Error(fmt::format("failed to fetch data: {}",
                             errorText[0] ? errorText : "cannot configure the HTTP client"));
  }

  const CURLcode rc = performTransfer(h);
  if (t.overLimit || (rc == CURLE_FILESIZE_EXCEEDED && t.status == 200)) {
    return Error(fmt::format("failed to read response body: the body exceeds {} bytes",
                             options.maxBodyBytes));
  }
  if (t.overBudget) {
    return Error(
        fmt::format("failed to read response body: answers in flight exceed {} bytes together",
                    options.maxBodyBytesInFlight));
  }
  if (t.timedOut) {
    const auto stage = t.statusSeen ? "failed to read response body" : "failed to fetch data";
    return Error(
        fmt::format("{}: the fetch ran past its time limit of {} ms", stage, t.timeout.count()));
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
  g_lastBodySize.store(t.body.size(), std::memory_order_relaxed);
  return std::move(t.body);
}

}  // namespace plumeter::metrics
