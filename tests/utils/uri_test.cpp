/*
 * Checks which texts ValidateURI accepts and the exact message for those it refuses. A text that
 * parses but is not http or https is refused by scheme, while one that does not parse gets the
 * "invalid URI format" prefix and a reason.
 */
#include "utils/uri.h"

#include <gtest/gtest.h>

namespace plumeter::utils {
namespace {

TEST(ValidateURI, AcceptsHttpAndHttpsInAnyCase) {
  for (const char* uri :
       {"http://127.0.0.1:24220/api/plugins.json", "https://example.org", "HTTP://host/",
        "HtTpS://[::1]:8080/a?b=c", "http://user@host:1/%20", "http:relative", "http://"}) {
    EXPECT_TRUE(ValidateURI(uri)) << uri;
  }
}

// The scheme is reported in lower case, so FTP comes back as ftp. A text starting with "/" parses
// without a scheme, which leaves nothing after the colon.
TEST(ValidateURI, RejectsOtherSchemesNamingThem) {
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"ftp://host/file", "unsupported scheme: ftp"},
      {"FTP://host/file", "unsupported scheme: ftp"},
      {"mailto:someone@example.org", "unsupported scheme: mailto"},
      {"/metrics", "unsupported scheme: "},
      {"/metrics?x=1", "unsupported scheme: "},
  };
  for (const auto& c : cases) {
    // This holds the whole result, not just an error: has_value() means the URI was accepted, so
    // refusal must be asserted before error() is read.
    auto err = ValidateURI(c.uri);
    ASSERT_FALSE(err.has_value()) << c.uri;
    EXPECT_EQ(err.error().message(), c.message);
  }
}

TEST(ValidateURI, ExplainsWhyATextDoesNotParse) {
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"", "invalid URI format: empty URI"},
      {"localhost:24220", "unsupported scheme: localhost"},  // a scheme by the grammar
      {"127.0.0.1:24220", "invalid URI format: missing scheme or leading \"/\""},
      {"example.org/metrics", "invalid URI format: missing scheme or leading \"/\""},
      {":80", "invalid URI format: missing scheme or leading \"/\""},
      {"http://exa mple.org/", "invalid URI format: invalid character \" \" at offset 10"},
      {"http://host/\x01", "invalid URI format: invalid character \"\\x01\" at offset 12"},
      {"/a\nb", "invalid URI format: invalid character \"\\n\" at offset 2"},
      {"http://host/%zz", "invalid URI format: invalid percent-encoding at offset 12"},
      {"http://host/%4", "invalid URI format: invalid percent-encoding at offset 12"},
      {"http://host:port/",
       "invalid URI format: invalid authority (user information, host or port)"},
      {"http://[::1/", "invalid URI format: invalid authority (user information, host or port)"},
  };
  for (const auto& c : cases) {
    auto err = ValidateURI(c.uri);
    ASSERT_FALSE(err.has_value()) << c.uri;
    EXPECT_EQ(err.error().message(), c.message) << c.uri;
  }
}

}  // namespace
}  // namespace plumeter::utils
