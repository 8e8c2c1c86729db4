// The fetch is libcurl's easy interface, with a handle of its own per call: no connection, name
// lookup or TLS session outlives it. Redirects are followed here, one request at a time, so
// that every target passes the same address rules as the scrape URI (address.h). Once libcurl
// says a head is complete (the empty line that ends it), its status and fields are read
// through libcurl's own interfaces: a final status other than 200 stops the transfer before
// any of the body is read, and from a 200 on a failure is the body's. The write callback holds
// the body to its bounds (body_sink.h).
//
// gzip is asked for and decoded here rather than by libcurl, whose decoder fails an answer
// of several gzip members back to back, which a gzip body may be.
#include "fetch/fetch.h"

#include <curl/curl.h>
#include <curl/options.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "fetch/address.h"
#include "fetch/body_sink.h"
#include "utils/ascii.h"

namespace plumeter::fetch {
namespace {

constexpr std::string_view kFetchStage = "failed to fetch data: ";
constexpr std::string_view kBodyStage = "failed to read response body: ";
constexpr std::size_t kHeadLimitNear = (300 - 100) * 1024;

bool isFollowed(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a fetch failed, in the scrape's words and as a cause.
struct Failed {
  Error error;
  Failure why;
};

Failed fetchFailed(std::string_view reason, Failure why) {
  return {Error(fmt::format("{}{}", kFetchStage, reason)), why};
}

Failed bodyFailed(std::string_view reason, Failure why) {
  return {Error(fmt::format("{}{}", kBodyStage, reason)), why};
}

Failed bodyFailed(const BodyRefused& refused) {
  return bodyFailed(refused.reason, refused.overBound ? Failure::TooLarge : Failure::Body);
}

// The cause behind a libcurl error that arrived before the final answer's head was complete.
Failure causeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
      return Failure::Address;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure::Dns;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::Tls;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::TooLarge;
    default:
      return Failure::Connect;
  }
}

// The value of the head's field `name` (its last occurrence), or "" when it has none.
std::string_view field(CURL* h, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  if (header->amount > 1) {
    curl_easy_header(h, name, header->amount - 1, CURLH_HEADER, -1, &header);
  }
  return header->value;
}

// One request of a fetch: what its answers' heads say, and why a callback stopped it.
struct Request {
  CURL* h;
  BodySink& sink;
  bool headStarted = false;   // a status line of the current head arrived
  std::size_t headBytes = 0;  // of all heads so far, as libcurl counts them against its limit
  bool headComplete = false;  // the final answer's head (status 200) is complete
  std::string location;       // set when the final answer is a redirect to follow
  std::optional<Failed> failure;

  // Returns false to stop the transfer (failure, or location, says why).
  bool headerLine(std::string_view line) {
    if (headComplete) return true;  // trailers of a chunked body
    headBytes += line.size();
    if (!headStarted) {
      // libcurl takes a status line in any case; HTTP's name is case-sensitive (RFC 9112).
      if (!line.starts_with("HTTP/")) {
        failure = fetchFailed("malformed HTTP status line", Failure::Connect);
        return false;
      }
      headStarted = true;
      return true;
    }
    if (line != "\r\n" && line != "\n") return true;
    headStarted = false;
    return headEnded();
  }

 private:
  bool headEnded() {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1 && status != 101) return true;  // interim: another head comes
    if (isFollowed(status)) {
      if (const auto to = field(h, "Location"); !to.empty()) {
        location = to;
        return false;
      }
    }
    if (status != 200) {
      failure = Failed{Error(fmt::format("unexpected status code: {}", status)), Failure::Status};
      return false;
    }
    headComplete = true;
    const std::string_view coding = field(h, "Content-Encoding");
    const bool gzip = utils::EqualsFold(coding, "gzip") || utils::EqualsFold(coding, "x-gzip");
    if (!gzip && !coding.empty() && !utils::EqualsFold(coding, "identity")) {
      failure = bodyFailed(fmt::format("unsupported content coding \"{}\"", coding), Failure::Body);
      return false;
    }
    std::size_t announced = 0;
    const std::string_view length = field(h, "Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), announced);
    if (auto refused = sink.begin(announced, gzip)) {
      failure = bodyFailed(*refused);
      return false;
    }
    return true;
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  return r->headerLine(std::string_view(data, size * n)) ? size * n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  if (auto refused = r->sink.put(data, size * n)) {
    r->failure = bodyFailed(*refused);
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

// Sets options one after the other; the first that libcurl refuses is kept, and later ones are
// not set, so the fetch never runs with part of its settings.
class Options {
 public:
  explicit Options(CURL* h) : h_(h) {}

  template <class T>
  Options& set(CURLoption option, T value) {
    if (refused_) return *this;
    if (const CURLcode rc = curl_easy_setopt(h_, option, value); rc != CURLE_OK) {
      const curl_easyoption* known = curl_easy_option_by_id(option);
      refused_ = Error(fmt::format("cannot set CURLOPT_{}: {}", known ? known->name : "?",
                                   curl_easy_strerror(rc)));
    }
    return *this;
  }
  const std::optional<Error>& refused() const { return refused_; }

 private:
  CURL* h_;
  std::optional<Error> refused_;
};

// The options every request of a fetch shares.
std::optional<Error> setUp(CURL* h, const FetchOptions& options, curl_slist* headers,
                           char* errors) {
  Options o(h);
  o.set(CURLOPT_ERRORBUFFER, errors)
      .set(CURLOPT_NOSIGNAL, 1L)  // a multi-threaded process: no SIGALRM
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_PROXY, "")  // the environment's proxy settings are ignored
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .set(CURLOPT_FRESH_CONNECT, 1L)
      .set(CURLOPT_FORBID_REUSE, 1L)
      // After a time-out libcurl forgets a resolver thread still looking the name up, at the
      // cost of what the documentation calls a possible short-lived leak of what it holds;
      // without it the fetch waits for the system's resolver (8 s against a 5 s limit).
      .set(CURLOPT_QUICK_EXIT, 1L)
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      // Reads of 64 KiB: a 383 KiB plugin list in a handful of reads instead of two dozen.
      .set(CURLOPT_BUFFERSIZE, 64L * 1024)
      .set(CURLOPT_HTTPHEADER, headers)
      .set(CURLOPT_HEADERFUNCTION, &onHeader)
      .set(CURLOPT_WRITEFUNCTION, &onBody);
  if (options.insecure) {
    o.set(CURLOPT_SSL_VERIFYPEER, 0L).set(CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    // OpenSSL's own variables for other roots than the system's, as operators know them.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
      o.set(CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
      o.set(CURLOPT_CAPATH, dir);
    }
  }
  return o.refused();
}

// What one request ended with: a body, a redirect to follow, or a failure.
struct Outcome {
  std::optional<Failed> failure;
  std::string location;
};

Outcome perform(CURL* h, const std::string& address, std::chrono::milliseconds left, BodySink& sink,
                const char* errors) {
  Request request{h, sink};
  Options o(h);
  o.set(CURLOPT_URL, address.c_str())
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))
      .set(CURLOPT_HEADERDATA, &request)
      .set(CURLOPT_WRITEDATA, &request);
  if (const auto& err = o.refused()) return {fetchFailed(err->message(), Failure::Connect)};

  const CURLcode rc = curl_easy_perform(h);
  if (!request.location.empty()) return {std::nullopt, std::move(request.location)};
  if (request.failure) return {std::move(request.failure)};
  const std::string_view said = *errors ? std::string_view(errors) : curl_easy_strerror(rc);
  // Running out of time is the request's failure whatever was being read.
  if (rc == CURLE_OPERATION_TIMEDOUT) return {fetchFailed(said, Failure::Timeout)};
  if (!request.headComplete) {
    if (rc == CURLE_OK) return {fetchFailed("the answer's head is incomplete", Failure::Connect)};
    // libcurl reports a head field over its limit as a failed allocation.
    if (rc == CURLE_OUT_OF_MEMORY) {
      return {fetchFailed("the answer's head is larger than libcurl accepts", Failure::TooLarge)};
    }
    // libcurl's limit on the heads in all (300 KiB) fails as a receive error, whose cause is
    // then told by the bytes of the heads so far: within one field (100 KiB) of that limit.
    if (rc == CURLE_RECV_ERROR && request.headBytes >= kHeadLimitNear) {
      return {fetchFailed(said, Failure::TooLarge)};
    }
    return {fetchFailed(said, causeOf(rc))};
  }
  if (rc != CURLE_OK) return {bodyFailed(said, Failure::Body)};
  if (auto refused = sink.finish()) return {bodyFailed(*refused)};
  return {};
}

}  // namespace

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options) {
  Failure why = Failure::None;
  return fetchBody(uri, options, why);
}

Result<std::string> fetchBody(const std::string& uri, const FetchOptions& options, Failure& why) {
  const auto fail = [&](Failed f) -> Result<std::string> {
    why = f.why;
    return Fail(std::move(f.error));
  };
  why = Failure::None;
  auto address = requestAddress(uri);
  if (!address) return fail({Error::Wrap(kFetchStage, address.error()), Failure::Address});
  if (auto err = globalInit()) return fail({Error::Wrap(kFetchStage, *err), Failure::Connect});
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
  if (!handle) return fail(fetchFailed("cannot make an HTTP client", Failure::Connect));
  CURL* h = handle.get();

  // Asked for by hand, since the body is decoded here; the client never reuses a connection
  // and says so, so the server closes after its answer.
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept-Encoding: gzip", "Connection: close"}) {
    curl_slist* more = curl_slist_append(headers, line);
    if (!more) {
      curl_slist_free_all(headers);
      return fail(fetchFailed("cannot make an HTTP client", Failure::Connect));
    }
    headers = more;
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(
      headers, &curl_slist_free_all);
  char errors[CURL_ERROR_SIZE] = "";
  if (auto err = setUp(h, options, headers, errors)) {
    return fail(fetchFailed(err->message(), Failure::Connect));
  }

  BodySink sink(BodyLimits{options.maxBodyBytes, options.bodyBytesInFlight});
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return fail(fetchFailed("the time limit ran out", Failure::Timeout));
    }
    errors[0] = '\0';
    Outcome outcome = perform(h, address.value(), left, sink, errors);
    if (outcome.failure) return fail(std::move(*outcome.failure));
    if (outcome.location.empty()) return sink.take();
    if (redirects == kMaxRedirects) {
      return fail(fetchFailed(fmt::format("stopped after {} redirects", kMaxRedirects + 1),
                              Failure::Redirects));
    }
    address = redirectAddress(address.value(), outcome.location);
    if (!address) return fail({Error::Wrap(kFetchStage, address.error()), Failure::Redirects});
  }
}

}  // namespace plumeter::fetch
