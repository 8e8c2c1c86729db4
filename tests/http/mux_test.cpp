/*
 * Checks how ServeMux picks a handler, redirects or refuses a request. The routing tests pass raw
 * request bytes through ServeBytes and compare the reply, either byte for byte or after parsing,
 * while the last test calls Match and Answer directly. The handlers answer with their own name
 * plus the path and query they saw, so a body shows both which pattern won and what reached it.
 */
#include "http/mux.h"

#include <gtest/gtest.h>

#include "http/serve_bytes.h"
#include "reply.h"

namespace plumeter::http {
namespace {

using testing::ParseReplies;
using testing::Reply;
using testing::WithoutDate;

// The handler parses the target itself, so the body holds the decoded path and the raw query. Both
// separating spaces are written even without a query: /metrics gives "metrics /metrics " with a
// trailing space, which the expected bodies must keep.
Handler Named(std::string name) {
  return [name](const Request& r) {
    const auto target = ParseTarget(r.target(), r.method());
    Response res;
    res.set(boost::beast::http::field::content_type, "text/plain");
    res.body() = name + " " + target->path + " " + target->rawQuery;
    return res;
  };
}

// The shorter pattern comes first in overlapping pairs: / before /favicon.ico, /static/ before
// /static/deep/. A mux that took the first match in registration order would fail the table below.
std::shared_ptr<ServeMux> RoutesLikeTheDaemon() {
  auto mux = std::make_shared<ServeMux>();
  EXPECT_TRUE(mux->Handle("/metrics", Named("metrics")));
  EXPECT_TRUE(mux->Handle("/", Named("root")));
  EXPECT_TRUE(mux->Handle("/favicon.ico", Named("icon")));
  EXPECT_TRUE(mux->Handle("/static/", Named("static")));
  EXPECT_TRUE(mux->Handle("/static/deep/", Named("deep")));
  EXPECT_TRUE(mux->Handle("/dir/", Named("dir")));
  return mux;
}

// Each header in extraHeaders must end with its own CRLF, since the closing blank line follows
// directly. Without a reply the test fails and a default Reply with status 0 comes back, so front
// is not called on an empty vector.
Reply Exchange(const std::shared_ptr<ServeMux>& mux, const std::string& requestLine,
               const std::string& extraHeaders = "") {
  const auto replies =
      ParseReplies(ServeBytes(mux, requestLine + "\r\nHost: x\r\n" + extraHeaders + "\r\n"));
  EXPECT_EQ(replies.size(), 1u) << requestLine;
  return replies.empty() ? Reply{} : replies.front();
}

TEST(ServeMuxTest, RoutesByExactPatternLongestSubtreeAndRedirects) {
  const auto mux = RoutesLikeTheDaemon();
  // The last field is the expected Location when status is 301, and the whole expected body
  // otherwise.
  struct Case {
    std::string requestLine;
    int status;
    std::string bodyOrLocation;
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1", 200, "metrics /metrics "},
      {"GET /metrics?x=1&y HTTP/1.1", 200, "metrics /metrics x=1&y"},
      // A pattern without a trailing slash matches only itself.
      {"GET /metrics/ HTTP/1.1", 200, "root /metrics/ "},
      {"GET /metrics/x HTTP/1.1", 200, "root /metrics/x "},
      {"GET /favicon.ico HTTP/1.1", 200, "icon /favicon.ico "},
      {"GET /static/a/b HTTP/1.1", 200, "static /static/a/b "},
      {"GET /static/deep/x HTTP/1.1", 200, "deep /static/deep/x "},
      {"GET /static/deep HTTP/1.1", 301, "/static/deep/"},
      {"GET /nowhere HTTP/1.1", 200, "root /nowhere "},
      // Matching uses the decoded path.
      {"GET /%6Detrics HTTP/1.1", 200, "metrics /metrics "},
      {"GET /metrics%2F HTTP/1.1", 200, "root /metrics/ "},
      // Every method routes alike; the host plays no part.
      {"POST /metrics HTTP/1.1", 200, "metrics /metrics "},
      {"DELETE /favicon.ico HTTP/1.1", 200, "icon /favicon.ico "},
      // Absolute form routes by its path.
      {"GET http://elsewhere.example:99/metrics?q HTTP/1.1", 200, "metrics /metrics q"},
      // Unclean paths redirect to their clean form, keeping the query.
      {"GET //metrics HTTP/1.1", 301, "/metrics"},
      {"GET //metrics?a=b&c HTTP/1.1", 301, "/metrics?a=b&c"},
      {"GET /a/../metrics HTTP/1.1", 301, "/metrics"},
      {"GET /./metrics HTTP/1.1", 301, "/metrics"},
      {"GET /static//a/ HTTP/1.1", 301, "/static/a/"},
      {"GET /../../x HTTP/1.1", 301, "/x"},
      {"GET /a%20b/../c%3Fd HTTP/1.1", 301, "/c%3Fd"},
      {"GET http://h//metrics?q HTTP/1.1", 301, "/metrics?q"},
      {"GET http://h HTTP/1.1", 301, "/"},
      // A subtree root without its slash redirects to it, when not registered itself.
      {"GET /dir HTTP/1.1", 301, "/dir/"},
      {"GET /dir?k=v HTTP/1.1", 301, "/dir/?k=v"},
      {"GET //dir HTTP/1.1", 301, "/dir/"},
      // CONNECT is never cleaned.
      {"CONNECT //metrics HTTP/1.1", 200, "root //metrics "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requestLine);
    const Reply reply = Exchange(mux, c.requestLine);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(reply.Header("Location"), c.bodyOrLocation);
    } else {
      EXPECT_EQ(reply.body, c.bodyOrLocation);
    }
  }
}

TEST(ServeMuxTest, RedirectReplyIsExactForGetAndBodilessOtherwise) {
  const auto mux = RoutesLikeTheDaemon();
  // The query goes into Location as sent, but its angle brackets are escaped inside the HTML link.
  // The length of 55 counts the escaped body with its two newlines, so a change to the link text
  // or the escaping changes it too.
  EXPECT_EQ(WithoutDate(ServeBytes(mux, "GET //metrics?a=<b> HTTP/1.1\r\nHost: x\r\n\r\n")),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: /metrics?a=<b>\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 55\r\n\r\n"
            "<a href=\"/metrics?a=&lt;b&gt;\">Moved Permanently</a>.\n\n");

  const Reply head = [&] {
    Reply r;
    // The final true makes ParseReply stop after the headers. Otherwise a Content-Length with no
    // bytes behind it would count as an incomplete reply.
    testing::ParseReply(ServeBytes(mux, "HEAD //metrics HTTP/1.1\r\nHost: x\r\n\r\n"), r, true);
    return r;
  }();
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.Header("Content-Type"), "text/html; charset=utf-8");

  const Reply post = Exchange(mux, "POST //metrics HTTP/1.1", "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 301);
  EXPECT_FALSE(post.Has("Content-Type"));
  EXPECT_EQ(post.body, "");
}

TEST(ServeMuxTest, UnmatchedPathGetsTheStandardNotFoundReply) {
  // Only /metrics is registered, because a / pattern would catch /other and answer 200.
  auto mux = std::make_shared<ServeMux>();
  ASSERT_TRUE(mux->Handle("/metrics", Named("metrics")));
  EXPECT_EQ(WithoutDate(ServeBytes(mux, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n")),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Length: 19\r\n\r\n"
            "404 page not found\n");
  // An authority-form CONNECT has no path to match.
  EXPECT_EQ(Exchange(mux, "CONNECT example.com:443 HTTP/1.1").status, 404);
}

TEST(ServeMuxTest, AsteriskTargetIsRefusedAndClosesTheConnection) {
  const auto mux = RoutesLikeTheDaemon();
  // The second request is never read.
  const auto replies = ParseReplies(ServeBytes(
      mux, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Has to be an ASSERT, as the checks below index replies[0].
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 400);
  EXPECT_EQ(replies[0].Header("Connection"), "close");
  EXPECT_EQ(replies[0].body, "");
}

TEST(ServeMuxTest, RegistrationErrors) {
  ServeMux mux;
  EXPECT_TRUE(mux.Handle("/metrics", Named("a")));
  const auto twice = mux.Handle("/metrics", Named("b"));
  // Stops the test on an unexpected success, since error() is read next.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "http: multiple registrations for /metrics");
  EXPECT_EQ(mux.Handle("", Named("c")).error().message(), "http: invalid pattern");
  EXPECT_FALSE(mux.Handle("metrics", Named("d")));
  EXPECT_FALSE(mux.Handle("/x", nullptr));
}

TEST(ServeMuxTest, MatchAndAnswerRouteInline) {
  const auto mux = RoutesLikeTheDaemon();
  // Beast writes a version as ten times the major number plus the minor, so 11 is HTTP/1.1.
  const Request r(boost::beast::http::verb::get, "/static/a", 11);
  const auto target = ParseTarget(r.target(), r.method());
  ASSERT_TRUE(target.has_value());
  // Match only selects the route from the request and its parsed target; the static Answer then
  // produces the response without the mux object.
  const Route route = mux->Match(r, target.value());
  EXPECT_EQ(route.kind, Route::Kind::Registered);
  EXPECT_EQ(ServeMux::Answer(route, r).body(), "static /static/a ");
}

}  // namespace
}  // namespace plumeter::http
