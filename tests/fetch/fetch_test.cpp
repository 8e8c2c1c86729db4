#include "fetch/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "fixtures/monitor_agent.h"

namespace plumeter::fetch {
namespace {

using fixtures::MonitorAgent;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture's default plugin list, as it is served.
const std::string& pluginsJson() {
  static const std::string text = [] {
    std::ifstream in(std::string(PLUMETER_TEST_DIR) + "/fixtures/fluentd/plugins.json",
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

Result<std::string> get(const std::string& uri, const FetchOptions& options = {}) {
  return fetchBody(uri, options);
}

class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { agent_ = new MonitorAgent(); }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  static std::string url(std::string_view path) { return agent_->url(path); }

  static inline MonitorAgent* agent_ = nullptr;
};

// A result's error text, or "" when it succeeded.
template <class T>
std::string errorOf(const Result<T>& r) {
  return r.has_value() ? "" : r.error().message();
}

TEST_F(FetchTest, FailureStages) {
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
      {"/file/no_such_file.json", "unexpected status code: 404"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(errorOf(get(url(c.path))), StartsWith(c.errorStart)) << c.path;
  }
}

TEST_F(FetchTest, RedirectsAndGzipAreFollowedAndDecoded) {
  for (const char* path : {"/redirect/1", "/redirect/9", "/gzip", "/gzip-members", "/interim",
                           "/chunked", "/until-close"}) {
    const auto got = get(url(path));
    ASSERT_TRUE(got.has_value()) << path << ": " << got.error().message();
    EXPECT_EQ(got.value(), pluginsJson()) << path;
  }
}

// Gzip is asked for; the connection is announced as closing after the answer, since the client
// never reuses one.
TEST_F(FetchTest, RequestAsksForGzipAndAnnouncesTheClose) {
  const auto got = get(url("/headers"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(got.value(), HasSubstr("\"Accept-Encoding: gzip\""));
  EXPECT_THAT(got.value(), HasSubstr("\"Connection: close\""));
}

TEST_F(FetchTest, UserInfoOfTheAddressIsSentAsBasicCredentials) {
  const std::string plain = url("/headers");
  // user "user", password "p@ss" (percent-encoded in the address)
  const auto got = get("http://user:p%40ss@" + plain.substr(7));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(got.value(), HasSubstr("\"Authorization: Basic dXNlcjpwQHNz\""));
  // Not to another host that a redirect leads to, nor into an error text.
  const std::string port = std::to_string(agent_->port());
  const auto elsewhere = get("http://user:p%40ss@127.0.0.1:" + port +
                             "/redirect-to/http://localhost:" + port + "/headers");
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().message();
  EXPECT_THAT(elsewhere.value(), Not(HasSubstr("Authorization")));
  EXPECT_THAT(errorOf(get("http://user:p%40ss@127.0.0.1:1/x")),
              AllOf(StartsWith("failed to fetch data: "), Not(HasSubstr("p@ss")),
                    Not(HasSubstr("p%40ss"))));
  // Without user info, no credentials.
  const auto bare = get(plain);
  ASSERT_TRUE(bare.has_value());
  EXPECT_THAT(bare.value(), Not(HasSubstr("Authorization")));
}

TEST_F(FetchTest, EveryFetchOpensItsOwnConnection) {
  const auto first = get(url("/whoami"));
  const auto second = get(url("/whoami"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first.value(), second.value());
}

TEST_F(FetchTest, ProxyEnvironmentIsIgnored) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) setenv(n, "http://127.0.0.1:1", 1);
  const auto got = get(url("/api/plugins.json"));
  for (const char* n : names) unsetenv(n);
  EXPECT_TRUE(got.has_value()) << got.error().message();
}

TEST_F(FetchTest, TimeLimitEndsASilentOrSlowServer) {
  FetchOptions options;
  options.timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(errorOf(get(url("/hang"), options)), StartsWith("failed to fetch data: "));
  EXPECT_THAT(errorOf(get(url("/slow/30"), options)), StartsWith("failed to fetch data: "));
  // Headers arrived, then the body stalled: still the request's failure.
  EXPECT_THAT(errorOf(get(url("/slow-body/30"), options)), StartsWith("failed to fetch data: "));
  // Far below the fixture's own delays: the limit, not the server, ended the fetches.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(FetchTest, SlowAnswerWithinTheLimitSucceeds) {
  EXPECT_TRUE(get(url("/slow/0.3")).has_value());
}

TEST_F(FetchTest, BodyBoundAppliesAfterDecoding) {
  // 16 MiB may take a while on a busy machine or under a sanitizer; the bound is under test.
  FetchOptions patient;
  patient.timeout = std::chrono::seconds(120);
  // Exactly at the bound is read; one byte more is not.
  const auto atBound = fetchBody(url("/huge/" + std::to_string(kMaxBodyBytes)), patient);
  ASSERT_TRUE(atBound.has_value()) << atBound.error().message();
  EXPECT_EQ(atBound->size(), kMaxBodyBytes);
  // One byte more is refused by its announced length, before the body is read.
  EXPECT_EQ(errorOf(fetchBody(url("/huge/" + std::to_string(kMaxBodyBytes + 1)), patient)),
            "failed to read response body: the body exceeds 16777216 bytes");
  // A small gzip answer that inflates past the bound.
  EXPECT_EQ(errorOf(fetchBody(url("/gzip-bomb/" + std::to_string(kMaxBodyBytes + 1)), patient)),
            "failed to read response body: the body exceeds 16777216 bytes");
}

TEST_F(FetchTest, BodiesInFlightShareOneBudget) {
  utils::ByteBudget budget(4096);
  FetchOptions tight;
  tight.bodyBytesInFlight = &budget;
  EXPECT_EQ(errorOf(fetchBody(url("/huge/100000"), tight)),
            "failed to read response body: answers in flight exceed 4096 bytes together");
  // The failed fetch gave its share back: a small answer still fits, and gives its own back.
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_TRUE(fetchBody(url("/huge/1000"), tight).has_value());
  EXPECT_EQ(budget.held(), 0u);
}

TEST_F(FetchTest, ConcurrentFetchesAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 5; ++i) {
        const auto got = get(url(i % 2 ? "/gzip" : "/api/plugins.json"));
        if (!got.has_value() || got.value() != pluginsJson()) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(failures, ::testing::Each(0));
}

TEST(Fetch, UnusableAddressesFailToFetch) {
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
    EXPECT_THAT(errorOf(get(uri)), StartsWith("failed to fetch data: ")) << uri;
  }
}

TEST(FetchTls, SelfSignedCertificateNeedsInsecure) {
  MonitorAgent agent(/*tls=*/true);
  const std::string uri = agent.url("/api/plugins.json", /*tls=*/true);
  FetchOptions insecure;
  insecure.insecure = true;
  const auto got = get(uri, insecure);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got.value(), pluginsJson());

  const std::string err = errorOf(get(uri));
  EXPECT_THAT(err, StartsWith("failed to fetch data: "));
  EXPECT_THAT(err, HasSubstr("certificate"));
}

TEST(FetchTls, TrustedCertificateMustNameTheHost) {
  MonitorAgent agent(/*tls=*/true);
  // The system's roots, or SSL_CERT_FILE when it is set: trust
  // the fixture's certificate (made for 127.0.0.1 only) the way an operator's CA is trusted.
  setenv("SSL_CERT_FILE", agent.certificate().c_str(), 1);
  const auto byAddress = get(agent.url("/api/plugins.json", /*tls=*/true));
  const std::string port = std::to_string(agent.port());
  const std::string byName = errorOf(get("https://localhost:" + port + "/api/plugins.json"));
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(byAddress.has_value()) << byAddress.error().message();
  EXPECT_EQ(byAddress.value(), pluginsJson());
  // The chain is trusted, but the certificate does not name "localhost".
  EXPECT_THAT(byName, StartsWith("failed to fetch data: "));
  EXPECT_THAT(byName, HasSubstr("host name 'localhost'"));
}

}  // namespace
}  // namespace plumeter::fetch
