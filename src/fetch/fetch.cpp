// The fetch is libcurl's easy interface, with a handle of its own per call: no connection, name
// lookup or TLS session outlives it. The header callback tells the answer's head from its body
// (the two error stages) and refuses a final status other than 200 before any of the body is
// read; the write callback holds the body to its bounds (body_sink.h).
//
// gzip is asked for and decoded here rather than by libcurl, whose decoder fails an answer
// of several gzip members back to back, which a gzip body may be.
#include "fetch/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "fetch/body_sink.h"

namespace plumeter::fetch {
namespace {

// The tenth redirect in a row fails the fetch.
constexpr long kMaxRedirects = 9;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The value of a header line "Name: value" when its name is `name`.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !startsWithNoCase(line, name)) {
    return std::nullopt;
  }
  return trimmed(line.substr(name.size() + 1));
}

// What one fetch learns from its answers' heads, and why a callback stopped it.
struct Transfer {
  explicit Transfer(const BodyLimits& limits) : sink(limits) {}

  BodySink sink;
  // The head being read: libcurl passes the heads of interim answers and redirects too.
  long status = 0;
  bool hasLocation = false;
  std::string coding;
  std::size_t announced = 0;
  // The final answer's head is complete: from here on a failure is the body's.
  bool headComplete = false;
  std::optional<Error> failure;

  // Returns false to stop the transfer (failure says why).
  bool headerLine(std::string_view line) {
    if (headComplete) return true;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      startHead(line);
      return true;
    }
    if (trimmed(line).empty()) return headEnded();
    if (auto v = headerValue(line, "location")) hasLocation = !v->empty();
    if (auto v = headerValue(line, "content-encoding")) coding = *v;
    if (auto v = headerValue(line, "content-length")) {
      std::from_chars(v->data(), v->data() + v->size(), announced);
    }
    return true;
  }

 private:
  // A status line ("HTTP/1.1 200 OK") starts a head: what the last one said is forgotten.
  void startHead(std::string_view line) {
    const auto space = line.find(' ');
    status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    hasLocation = false;
    coding.clear();
    announced = 0;
  }

  bool headEnded() {
    // An interim answer, or a redirect that libcurl follows: another head comes.
    if ((status / 100 == 1 && status != 101) || (status / 100 == 3 && hasLocation)) return true;
    if (status != 200) {
      failure = Error(fmt::format("unexpected status code: {}", status));
      return false;
    }
    headComplete = true;
    const bool gzip = equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip");
    if (!gzip && !coding.empty() && !equalsNoCase(coding, "identity")) {
      return fail(fmt::format("unsupported content coding \"{}\"", coding));
    }
    if (auto err = sink.begin(announced, gzip)) return fail(*err);
    return true;
  }

  bool fail(std::string reason) {
    failure = Error("failed to read response body: " + reason);
    return false;
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->headerLine(std::string_view(data, size * n)) ? size * n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (auto err = t->sink.put(data, size * n)) {
    t->failure = Error("failed to read response body: " + *err);
    return 0;
  }
  return size * n;
}

// libcurl's set-up for the whole process, once, before the first handle.
std::optional<Error> globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Error(curl_easy_strerror(rc));
  return std::nullopt;
}

}  // namespace

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options) {
  if (auto err = globalInit()) return Fail(Error::Wrap("failed to fetch data: ", *err));
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
  if (!handle) return Fail("failed to fetch data: cannot make an HTTP client");
  CURL* h = handle.get();

  Transfer transfer(BodyLimits{options.maxBodyBytes, options.maxBodyBytesInFlight});
  char errors[CURL_ERROR_SIZE] = "";
  // Asked for by hand, since the body is decoded here; the client never reuses a connection
  // and says so, so the server closes after its answer.
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  headers = curl_slist_append(headers, "Connection: close");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(
      headers, &curl_slist_free_all);
  if (!headers) return Fail("failed to fetch data: cannot make an HTTP client");

  curl_easy_setopt(h, CURLOPT_URL, uri.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // a multi-threaded process: no SIGALRM
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the environment's proxy settings are ignored
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // A name lookup that outlives the time limit is left to end on its own thread instead of
  // being waited for; that thread frees what it holds once the lookup returns.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Reads of 64 KiB: a 383 KiB plugin list in a handful of reads instead of two dozen.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (options.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    // OpenSSL's own variables for other roots than the system's, as operators know them.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
      curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    }
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.failure) return Fail(*transfer.failure);
  const std::string_view stage =
      transfer.headComplete ? "failed to read response body: " : "failed to fetch data: ";
  if (rc != CURLE_OK) {
    return Fail(fmt::format("{}{}", stage, *errors ? errors : curl_easy_strerror(rc)));
  }
  // A redirect without a usable target ends the transfer as its final answer.
  if (!transfer.headComplete) {
    return Fail(fmt::format("unexpected status code: {}", transfer.status));
  }
  if (auto err = transfer.sink.finish()) return Fail(fmt::format("{}{}", stage, *err));
  return transfer.sink.take();
}

}  // namespace plumeter::fetch
