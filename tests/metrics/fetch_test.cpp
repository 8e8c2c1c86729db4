#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "metrics/async_fetch.h"
#include "metrics/http_fetch.h"
#include "metrics/plugin_info.h"
#include "metrics/prefetched_answer.h"
#include "test_support.h"

namespace plumeter::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fetch waits on its own thread (fetchBody), or without one on an I/O thread
// (fetchBodyAsync, handing what blocks to the caller's thread); every answer must be the same.
enum class Way { Blocking, Async };

std::string wayName(const ::testing::TestParamInfo<Way>& info) {
  return info.param == Way::Blocking ? "Blocking" : "Async";
}

// Runs fetchBodyAsync to its end on an io_context of its own.
AsyncFetch runAsync(const std::string& uri, const FetchOptions& options) {
  boost::asio::io_context io;
  AsyncFetch out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out = co_await fetchBodyAsync(uri, options); },
      boost::asio::detached);
  io.run();
  return out;
}

class FetchWays : public ::testing::TestWithParam<Way> {
 protected:
  Result<std::string> fetch(const std::string& uri, const FetchOptions& options = {}) const {
    if (GetParam() == Way::Blocking) return fetchBody(uri, options);
    return runAsync(uri, options).finish();
  }
  // The scrape's way: the async answer reaches the collector's decoding through a scope.
  Result<std::vector<Plugin>> plugins(const std::string& uri,
                                      const FetchOptions& options = {}) const {
    if (GetParam() == Way::Blocking) return getPluginInfo(uri, options);
    PrefetchedAnswer answer{uri, runAsync(uri, options)};
    const PrefetchScope scope(&answer);
    return getPluginInfo(uri);
  }
};

class FetchTest : public FetchWays {
 protected:
  static void SetUpTestSuite() { agent_ = new testing::MonitorAgent(); }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  static std::string url(std::string_view path) { return agent_->url(path); }

  static inline testing::MonitorAgent* agent_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(, FetchTest, ::testing::Values(Way::Blocking, Way::Async), wayName);

// A result's error text, or "" when it succeeded.
template <class T>
std::string errorOf(const Result<T>& r) {
  return r.ok() ? "" : r.error().message();
}

TEST_P(FetchTest, PluginListOutsideInput) {
  const auto got = plugins(url("/api/plugins.json"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ(got.value()[2].PluginID, "out_es");
  EXPECT_EQ(got.value()[2].BufferTotalQueuedSize, 5242880);
}

TEST_P(FetchTest, FailureStages) {
  struct Case {
    std::string path;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"/status/404", "unexpected status code: 404"},
      {"/status/500", "unexpected status code: 500"},
      {"/status/204", "unexpected status code: 204"},
      {"/redirect/10", "failed to fetch data: "},  // the tenth redirect in a row
      {"/redirect-loop", "failed to fetch data: "},
      {"/redirect-to/file:///etc/hostname", "failed to fetch data: "},
      {"/bad-gzip", "failed to read response body: "},
      {"/truncated", "failed to read response body: "},
      {"/garbage", "failed to unmarshal JSON: "},
      {"/file/no_such_file.json", "unexpected status code: 404"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(errorOf(plugins(url(c.path))), StartsWith(c.errorStart)) << c.path;
  }
}

TEST_P(FetchTest, RedirectsAndGzipAreFollowedAndDecoded) {
  for (const char* path : {"/redirect/1", "/redirect/9", "/gzip", "/gzip-members", "/interim",
                           "/chunked", "/until-close"}) {
    const auto got = plugins(url(path));
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().message();
    EXPECT_EQ(got->size(), 5u) << path;
  }
}

TEST_P(FetchTest, RequestAsksForGzip) {
  const auto got = plugins(url("/headers"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> headers;
  for (const auto& p : got.value()) headers.push_back(p.PluginID);
  EXPECT_THAT(headers, ::testing::Contains("Accept-Encoding: gzip"));
}

TEST_P(FetchTest, UserInfoOfTheAddressIsSentAsBasicCredentials) {
  const std::string plain = url("/headers");
  // user "user", password "p@ss" (percent-encoded in the address)
  const auto got = plugins("http://user:p%40ss@" + plain.substr(7));
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> headers;
  for (const auto& p : got.value()) headers.push_back(p.PluginID);
  EXPECT_THAT(headers, ::testing::Contains("Authorization: Basic dXNlcjpwQHNz"));
  // Without user info, no credentials.
  const auto bare = plugins(plain);
  ASSERT_TRUE(bare.ok());
  for (const auto& p : bare.value()) EXPECT_THAT(p.PluginID, Not(StartsWith("Authorization")));
}

TEST_P(FetchTest, EveryFetchOpensItsOwnConnection) {
  const auto first = plugins(url("/whoami"));
  const auto second = plugins(url("/whoami"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value()[0].PluginID, second.value()[0].PluginID);
}

TEST_P(FetchTest, ProxyEnvironmentIsIgnored) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) setenv(n, "http://127.0.0.1:1", 1);
  const auto got = plugins(url("/api/plugins.json"));
  for (const char* n : names) unsetenv(n);
  EXPECT_TRUE(got.ok()) << got.error().message();
}

TEST_P(FetchTest, TimeLimitEndsASilentOrSlowServer) {
  FetchOptions options;
  options.timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(errorOf(plugins(url("/hang"), options)), StartsWith("failed to fetch data: "));
  EXPECT_THAT(errorOf(plugins(url("/slow/30"), options)), StartsWith("failed to fetch data: "));
  // Headers arrived, then the body stalled: the body broke off.
  EXPECT_THAT(errorOf(plugins(url("/slow-body/30"), options)),
              StartsWith("failed to read response body: "));
  // Far below the fixture's own delays: the limit, not the server, ended the fetches.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_P(FetchTest, SlowAnswerWithinTheLimitSucceeds) { EXPECT_TRUE(plugins(url("/slow/0.3")).ok()); }

TEST_P(FetchTest, BodyBoundAppliesAfterDecoding) {
  // 16 MiB may take a while on a busy machine or under a sanitizer; the bound is under test.
  FetchOptions patient;
  patient.timeout = std::chrono::seconds(120);
  // Exactly at the bound is read; one byte more is not.
  const auto atBound = fetch(url("/huge/" + std::to_string(kMaxBodyBytes)), patient);
  ASSERT_TRUE(atBound.ok()) << atBound.error().message();
  EXPECT_EQ(atBound->size(), kMaxBodyBytes);
  // One byte more is refused by its announced length, before the body is read.
  EXPECT_EQ(errorOf(fetch(url("/huge/" + std::to_string(kMaxBodyBytes + 1)), patient)),
            "failed to read response body: the body exceeds 16777216 bytes");
  // A small gzip answer that inflates past the bound.
  EXPECT_EQ(errorOf(fetch(url("/gzip-bomb/" + std::to_string(kMaxBodyBytes + 1)), patient)),
            "failed to read response body: the body exceeds 16777216 bytes");
}

TEST_P(FetchTest, BodiesInFlightShareOneBudget) {
  FetchOptions tight;
  tight.maxBodyBytesInFlight = 4096;
  EXPECT_EQ(errorOf(fetch(url("/huge/100000"), tight)),
            "failed to read response body: answers in flight exceed 4096 bytes together");
  // The failed fetch gave its share back: a small answer still fits.
  EXPECT_TRUE(fetch(url("/huge/1000"), tight).ok());
}

TEST_P(FetchTest, ConcurrentFetchesAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 5; ++i) {
        const auto got = plugins(url(i % 2 ? "/gzip" : "/api/plugins.json"));
        if (!got.ok() || got->size() != 5) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(failures, ::testing::Each(0));
}

TEST(Fetch, NoAddressNoRequest) { EXPECT_EQ(errorOf(getPluginInfo("")), "scrapeURI is not set"); }

// Several fetches at once on one I/O thread, none holding it while it waits: the answers
// arrive while a fetch to a silent agent is still waiting.
TEST_F(FetchTest, AsyncFetchesShareOneThread) {
  boost::asio::io_context io;
  std::vector<std::string> ended;  // paths, in the order their fetches ended
  std::vector<std::string> bodies;
  FetchOptions options;
  options.timeout = std::chrono::seconds(2);
  for (const char* path : {"/hang", "/api/plugins.json", "/gzip", "/slow/0.2"}) {
    boost::asio::co_spawn(
        io,
        [&, path]() -> boost::asio::awaitable<void> {
          auto got = (co_await fetchBodyAsync(url(path), options)).finish();
          ended.push_back(path);
          bodies.push_back(got.ok() ? got.value() : "error: " + got.error().message());
        },
        boost::asio::detached);
  }
  io.run();
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_EQ(ended.back(), "/hang");
  EXPECT_EQ(bodies.back(),
            "error: failed to fetch data: the fetch ran past its time limit of 2000 ms");
  const auto plain = fetchBody(url("/api/plugins.json"), {});
  ASSERT_TRUE(plain.ok());
  bodies.pop_back();
  EXPECT_THAT(bodies, ::testing::Each(plain.value()));
}

// What needs a name lookup or TLS is left to a thread that may block; an address in the URI
// over http needs none, redirects included.
TEST_F(FetchTest, AsyncFetchLeavesOnlyWhatBlocksToAThread) {
  const std::string port = std::to_string(agent_->port());
  const std::string byName = "http://localhost:" + port + "/api/plugins.json";
  struct Case {
    std::string uri;
    bool needsThread;
  };
  const std::vector<Case> cases = {
      {url("/api/plugins.json"), false},
      {url("/redirect/3"), false},
      {byName, true},
      {url("/redirect-to/" + byName), true},  // after one redirect
      {"https://127.0.0.1:" + port + "/api/plugins.json", true},
  };
  for (const auto& c : cases) {
    auto fetched = runAsync(c.uri, {});
    EXPECT_EQ(!fetched.result, c.needsThread) << c.uri;
    EXPECT_EQ(static_cast<bool>(fetched.rest), c.needsThread) << c.uri;
    if (c.uri.starts_with("https")) continue;  // the agent speaks http
    const auto body = fetched.finish();
    ASSERT_TRUE(body.ok()) << c.uri << ": " << body.error().message();
    EXPECT_THAT(body.value(), HasSubstr("out_es")) << c.uri;
  }
  // The redirect followed before the hand-over counts against the limit of nine.
  const std::string viaName = url("/redirect-to/http://localhost:" + port);
  EXPECT_EQ(errorOf(runAsync(viaName + "/redirect/8", {}).finish()), "");
  EXPECT_EQ(errorOf(runAsync(viaName + "/redirect/9", {}).finish()),
            "failed to fetch data: stopped after 9 redirects");
}

using FetchAddresses = FetchWays;
INSTANTIATE_TEST_SUITE_P(, FetchAddresses, ::testing::Values(Way::Blocking, Way::Async), wayName);

TEST_P(FetchAddresses, UnusableAddressesFailToFetch) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  close(fd);

  for (const std::string& uri :
       {"http://127.0.0.1:" + std::to_string(port) + "/api/plugins.json",
        std::string("ftp://127.0.0.1/x"), std::string("file:///etc/hostname"),
        std::string("not a url"), std::string("http://[::1")}) {
    EXPECT_THAT(errorOf(plugins(uri)), StartsWith("failed to fetch data: ")) << uri;
  }
}

using FetchTls = FetchWays;
INSTANTIATE_TEST_SUITE_P(, FetchTls, ::testing::Values(Way::Blocking, Way::Async), wayName);

TEST_P(FetchTls, SelfSignedCertificateNeedsInsecure) {
  testing::MonitorAgent agent(/*tls=*/true);
  const std::string uri = agent.url("/api/plugins.json", /*tls=*/true);
  FetchOptions insecure;
  insecure.insecure = true;
  const auto got = plugins(uri, insecure);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->size(), 5u);

  const std::string err = errorOf(plugins(uri, FetchOptions{}));
  EXPECT_THAT(err, StartsWith("failed to fetch data: "));
  EXPECT_THAT(err, HasSubstr("certificate"));
}

TEST_P(FetchTls, TrustedCertificateMustNameTheHost) {
  testing::MonitorAgent agent(/*tls=*/true);
  // The system's roots come from OpenSSL's default paths, which SSL_CERT_FILE overrides: trust
  // the fixture's certificate (made for 127.0.0.1 only) the way an operator's CA is trusted.
  setenv("SSL_CERT_FILE", agent.certificate().c_str(), 1);
  const auto byAddress = plugins(agent.url("/api/plugins.json", /*tls=*/true), {});
  const std::string port = std::to_string(agent.port());
  const std::string byName =
      errorOf(plugins("https://localhost:" + port + "/api/plugins.json", {}));
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(byAddress.ok()) << byAddress.error().message();
  EXPECT_EQ(byAddress->size(), 5u);
  // The chain is trusted, but the certificate does not name "localhost".
  EXPECT_THAT(byName, StartsWith("failed to fetch data: "));
  EXPECT_THAT(byName, HasSubstr("hostname mismatch"));
}

}  // namespace
}  // namespace plumeter::metrics
