#include "fetch/address.h"

#include <gtest/gtest.h>

namespace plumeter::fetch {
namespace {

std::string addressOf(std::string_view uri) {
  const auto got = requestAddress(uri);
  return got.has_value() ? got.value() : "error: " + got.error().message();
}

TEST(RequestAddress, InternationalHostNamesReachLibcurlInUtf8) {
  // libcurl converts a UTF-8 name to ASCII (IDNA); it would look up escapes as they stand.
  EXPECT_EQ(addressOf("http://b\xc3\xbc"
                      "cher.example/x"),
            "http://b\xc3\xbc"
            "cher.example/x");
  EXPECT_EQ(addressOf("http://b%C3%BCcher.example/x"),
            "http://b\xc3\xbc"
            "cher.example/x");
  // Elsewhere raw bytes are escaped, as they go on the wire.
  EXPECT_EQ(addressOf("http://h/\xc3\xbc"), "http://h/%C3%BC");
  EXPECT_EQ(addressOf("https://[::1]:8443/a?b"), "https://[::1]:8443/a?b");
}

TEST(RequestAddress, ErrorsNeverRepeatTheAddress) {
  const std::string got = addressOf("http://user:secret%zz@h/");
  EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  EXPECT_EQ(addressOf("gopher://h/"), "error: unsupported protocol scheme \"gopher\"");
  EXPECT_EQ(addressOf("http:/h/x"), "error: the address has no host");
}

TEST(RedirectAddress, ResolvesAgainstTheBase) {
  const auto at = [](std::string_view base, std::string_view location) {
    const auto got = redirectAddress(base, location);
    return got.has_value() ? got.value() : "error: " + got.error().message();
  };
  EXPECT_EQ(at("http://u:p@h:1/a/b?q", "c"), "http://u:p@h:1/a/c");
  EXPECT_EQ(at("http://h:1/a", "//g:2/x"), "http://g:2/x");
  EXPECT_EQ(at("http://h:1/a", "HTTPS://g/"), "HTTPS://g/");
  EXPECT_EQ(at("http://b\xc3\xbc"
               "cher.example/a",
               "/b"),
            "http://b\xc3\xbc"
            "cher.example/b");
  EXPECT_EQ(at("http://h/a", "ftp://g/"), "error: unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(at("http://h/a", "/x%zz").substr(0, 7), "error: ");
  // User info is ASCII in a network-path reference as in a whole URI.
  EXPECT_EQ(at("http://h/a", "//u:\xc3\xbc@g/"), "error: invalid character in user info");
  EXPECT_EQ(at("http://h/a", "http://\xc3\xbc@g/"), "error: invalid character in user info");
}

}  // namespace
}  // namespace plumeter::fetch
