// Whether a request is made, and at which stage a fetch fails, for addresses the client must
// refuse and for answers that break off or bend HTTP, against a loopback stub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "raw_stub.h"

namespace plumeter::fetch {
namespace {

using ::testing::HasSubstr;
using testing::RawStub;
using ::testing::StartsWith;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

struct Outcome {
  std::string error;  // "" on success
  Failure why = Failure::None;
};

Outcome fetchOf(const std::string& uri, std::chrono::milliseconds timeout = kFetchTimeout) {
  FetchOptions options;
  options.timeout = timeout;
  Failure why = Failure::None;
  const auto got = fetchBody(uri, options, why);
  return {got.has_value() ? "" : got.error().message(), why};
}

TEST(FetchAddress, RefusedAddressesSendNothing) {
  RawStub stub(kOk);
  const std::string port = std::to_string(stub.port());
  const std::vector<std::string> refused = {
      "127.0.0.1:" + port + "/api/plugins.json",  // no scheme: not guessed
      "localhost:" + port,
      "mailto:a@127.0.0.1:" + port,
      "ftp://127.0.0.1:" + port + "/x",
      "http:/127.0.0.1:" + port + "/x",
      "http:///127.0.0.1:" + port + "/x",
      "http://127.0.0.1:" + port + "/x%zz",
      "http://127.0.0.1:" + port + "/x%2",
      "http://127.0.0.%31:" + port + "/x",
      "http://user:pa%zzss@127.0.0.1:" + port + "/x",
      "http://us\xc3\xa9r:pw@127.0.0.1:" + port + "/x",
      "http://[::1%lo]:" + port + "/x",
      "",
  };
  for (const auto& uri : refused) {
    const Outcome got = fetchOf(uri);
    EXPECT_THAT(got.error, StartsWith("failed to fetch data: ")) << uri;
    EXPECT_EQ(got.why, Failure::Address) << uri;
  }
  EXPECT_EQ(stub.requests(), 0);

  // The scheme in any case, a fragment, a path and query with raw UTF-8: fetched.
  for (const std::string& uri : {"HTTP://127.0.0.1:" + port + "/x", "Http://127.0.0.1:" + port,
                                 "http://127.0.0.1:" + port + "/b\xc3\xbc?q=\xc3\xbc#frag"}) {
    EXPECT_EQ(fetchOf(uri).error, "") << uri;
  }
  EXPECT_EQ(stub.requests(), 3);
}

TEST(FetchStages, AnswersThatBreakOffOrBendHttp) {
  struct Case {
    const char* what;
    std::string answer;
    std::string errorStart;  // "" when the fetch succeeds
    Failure why;
  };
  const std::string bigField(200 * 1024, 'a');
  const std::vector<Case> cases = {
      {"closed after the status line", "HTTP/1.1 200 OK\r\n",
       "failed to fetch data: ", Failure::Connect},
      {"closed inside a field", "HTTP/1.1 200 OK\r\nContent-Len",
       "failed to fetch data: ", Failure::Connect},
      {"closed inside the head of a 404", "HTTP/1.1 404 Not Found\r\nA: b\r\n",
       "failed to fetch data: ", Failure::Connect},
      {"nothing at all", "", "failed to fetch data: ", Failure::Connect},
      {"status line in lower case", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
       "failed to fetch data: ", Failure::Connect},
      {"a field over libcurl's limit", "HTTP/1.1 200 OK\r\nX-Big: " + bigField + "\r\n\r\n{}",
       "failed to fetch data: the answer's head is larger than libcurl accepts", Failure::TooLarge},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}",
       "unexpected status code: 404", Failure::Status},
      {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}",
       "failed to read response body: ", Failure::Body},
      {"body until the close", "HTTP/1.1 200 OK\r\n\r\n{}", "", Failure::None},
      {"an interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "",
       Failure::None},
  };
  for (const auto& c : cases) {
    RawStub stub(c.answer);
    const Outcome got = fetchOf(stub.url());
    if (c.errorStart.empty()) {
      EXPECT_EQ(got.error, "") << c.what;
    } else {
      EXPECT_THAT(got.error, StartsWith(c.errorStart)) << c.what;
    }
    EXPECT_EQ(got.why, c.why) << c.what << ": " << got.error;
    EXPECT_EQ(stub.requests(), 1) << c.what;
  }
}

TEST(FetchStages, OnlyTheFiveRedirectStatusesAreFollowed) {
  RawStub target(kOk);
  for (const int status : {301, 302, 303, 307, 308}) {
    RawStub redirect("HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " + target.url() +
                     "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(fetchOf(redirect.url()).error, "") << status;
  }
  EXPECT_EQ(target.requests(), 5);
  for (const int status : {300, 304, 305, 306}) {
    RawStub redirect("HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " + target.url() +
                     "\r\nContent-Length: 0\r\n\r\n");
    const Outcome got = fetchOf(redirect.url());
    EXPECT_EQ(got.error, "unexpected status code: " + std::to_string(status));
    EXPECT_EQ(got.why, Failure::Status);
  }
  EXPECT_EQ(target.requests(), 5);
  // A 301 without a Location is the final answer.
  RawStub bare("HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(fetchOf(bare.url()).error, "unexpected status code: 301");
}

TEST(FetchStages, RedirectTargetsFollowTheAddressRules) {
  RawStub target(kOk);
  const std::string port = std::to_string(target.port());
  for (const std::string& location :
       {std::string("/x%zz"), std::string("mailto:a@127.0.0.1"), "http:///127.0.0.1:" + port + "/x",
        "//127.0.0.%31:" + port}) {
    RawStub redirect("HTTP/1.1 302 Found\r\nLocation: " + location +
                     "\r\nContent-Length: 0\r\n\r\n");
    const Outcome got = fetchOf(redirect.url());
    EXPECT_THAT(got.error, StartsWith("failed to fetch data: ")) << location;
    EXPECT_EQ(got.why, Failure::Redirects) << location;
  }
  // A reference relative to the scrape URI resolves against it.
  RawStub relative("HTTP/1.1 302 Found\r\nLocation: //127.0.0.1:" + port +
                   "/other\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(fetchOf(relative.url()).error, "");
  EXPECT_EQ(target.requests(), 1);
}

TEST(FetchStages, TimeLimitIsTheRequestsFailureWhateverWasBeingRead) {
  const auto limit = std::chrono::milliseconds(300);
  for (const std::string& answer : {
           std::string(),                                                   // silent upstream
           std::string("HTTP/1.1 200 OK\r\n"),                              // head stalls
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"),  // body stalls
       }) {
    RawStub stub(answer, RawStub::After::HoldOpen);
    const Outcome got = fetchOf(stub.url(), limit);
    EXPECT_THAT(got.error, StartsWith("failed to fetch data: ")) << answer;
    EXPECT_EQ(got.why, Failure::Timeout) << answer;
  }
}

TEST(FetchOptionsSet, RefusedOptionFailsTheFetchNamingIt) {
  RawStub stub(kOk);
  // libcurl refuses a string option longer than 8,000,000 bytes.
  const std::string tooLong(8'000'001, 'x');
  setenv("SSL_CERT_FILE", tooLong.c_str(), 1);
  const Outcome got = fetchOf(stub.url());
  unsetenv("SSL_CERT_FILE");
  EXPECT_THAT(got.error, StartsWith("failed to fetch data: cannot set CURLOPT_CAINFO: "));
  EXPECT_EQ(stub.requests(), 0);
}

}  // namespace
}  // namespace plumeter::fetch
