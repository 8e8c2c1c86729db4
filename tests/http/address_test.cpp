#include "http/address.h"

#include <gtest/gtest.h>

#include "http/path.h"
#include "http/target.h"

namespace plumeter::http {
namespace {

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string address, host, port, error;
  };
  const Case cases[] = {
      {"127.0.0.1:9052", "127.0.0.1", "9052", ""},
      {"[::1]:9052", "::1", "9052", ""},
      {":9052", "", "9052", ""},
      {"localhost:http", "localhost", "http", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"::1:9052", "", "", "address ::1:9052: too many colons in address"},
      {"::1", "", "", "address ::1: too many colons in address"},
      {"host", "", "", "address host: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:9052", "", "", "address [::1:9052: missing ']' in address"},
      {"[::1]x:1", "", "", "address [::1]x:1: missing port in address"},
      {"a]:1", "", "", "address a]:1: unexpected bracket in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = SplitHostPort(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->host, c.host);
      EXPECT_EQ(got->port, c.port);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(CleanPathTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../../b", "/b"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/..", "/"},
      {"/a/b/..c", "/a/b/..c"},
      {"/.a", "/.a"},
      {"/a/.", "/a"},
  };
  // Going above the root stops there, so /a/../../b gives /b. A trailing slash survives in
  // /a/./b/, but a final dot leaves none: /a/. gives /a.
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(EscapePathTest, KeepsPathCharactersAndEscapesTheRest) {
  EXPECT_EQ(EscapePath("/a-b_c.d~e/$&+,:;=@"), "/a-b_c.d~e/$&+,:;=@");
  EXPECT_EQ(EscapePath("/a b?c#d%e\xC3\xA9"), "/a%20b%3Fc%23d%25e%C3%A9");
  // A Location value keeps every printable character, a "%" included.
  EXPECT_EQ(HexEscapeNonAscii("/a?b=<c> %41\x01\x7F\xC3\xA9"), "/a?b=<c> %41%01%7F%C3%A9");
}

TEST(ParseTargetTest, FormsAndDecoding) {
  using boost::beast::http::verb;
  auto t = ParseTarget("/a%20b/c?x=%20&y", verb::get);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path, "/a b/c");
  EXPECT_EQ(t->rawQuery, "x=%20&y");

  t = ParseTarget("https://h:1/p?q", verb::get);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path, "/p");
  EXPECT_EQ(t->rawQuery, "q");

  t = ParseTarget("example.com:443", verb::connect);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path, "");

  // Characters a strict URI grammar refuses, but a request line allows, are served as sent.
  t = ParseTarget("/a|b\"c?x=[1]", verb::get);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path, "/a|b\"c");
  EXPECT_EQ(t->rawQuery, "x=[1]");

  EXPECT_FALSE(ParseTarget("example.com:443", verb::get).has_value());
  EXPECT_FALSE(ParseTarget("mailto:someone", verb::get).has_value());
  EXPECT_FALSE(ParseTarget("/a%2", verb::get).has_value());
  EXPECT_FALSE(ParseTarget("/a%g0", verb::get).has_value());
  EXPECT_FALSE(ParseTarget("*", verb::get).has_value());
}

}  // namespace
}  // namespace plumeter::http
