/*
 * Checks how DecodeWebConfig turns YAML text and a base directory into TLS, HTTP and user
 * settings. One test fills in a complete configuration, one covers the defaults, and two cover
 * refusals and the accepted forms of a bcrypt hash. The decoder gets its text directly, so the
 * certificate paths named here need not exist. Refusals are matched on part of the message, which
 * leaves the wording around it free to change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "web/config.h"

namespace plumeter::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Only its form matters here: no test in this file checks a password against it.
constexpr const char* kAliceHash = "$2y$04$k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa";

TEST(DecodeWebConfig, FullFileFillsEveryFieldAndResolvesRelativePaths) {
  // The raw string stops after "bob: " so that the hash constant can be joined on, and alice
  // follows as an ordinary literal with her own two-space indent. The last argument is the
  // directory that relative paths are resolved against.
  auto cfg = DecodeWebConfig(std::string(R"(
tls_server_config:
  cert_file: server.crt
  key_file: /abs/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
  client_allowed_sans: [scraper.example, 10.0.0.7]
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_AES_128_GCM_SHA256]
  curve_preferences: [X25519, CurveP256]
  prefer_server_cipher_suites: false
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    X-XSS-Protection: 1
basic_auth_users:
  bob: )") + kAliceHash +
                                 "\n  alice: " + kAliceHash + "\n",
                             "/etc/web");
  ASSERT_TRUE(cfg) << cfg.error().message();
  const TlsServerConfig& t = cfg->tls;
  EXPECT_TRUE(t.Enabled());
  EXPECT_EQ(t.cert_file, "/etc/web/server.crt");
  // An absolute path is kept as written, while server.crt and ca.crt get the base directory in
  // front.
  EXPECT_EQ(t.key_file, "/abs/server.key");
  EXPECT_EQ(t.client_ca_file, "/etc/web/ca.crt");
  EXPECT_EQ(t.client_auth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_THAT(t.client_allowed_sans, ElementsAre("scraper.example", "10.0.0.7"));
  EXPECT_EQ(t.min_version, TlsVersion::kTls13);
  EXPECT_THAT(t.curve_preferences, ElementsAre("X25519", "CurveP256"));
  EXPECT_EQ(t.cipher_suites.size(), 2u);
  EXPECT_FALSE(t.prefer_server_cipher_suites);
  EXPECT_FALSE(cfg->http.http2);
  // The unquoted 1 in the YAML must arrive as the text "1", since header values are strings.
  EXPECT_THAT(cfg->http.headers,
              ElementsAre(Pair("X-Frame-Options", "deny"), Pair("X-XSS-Protection", "1")));
  // Users come out sorted by name: bob stands first in the text, but alice is first here.
  EXPECT_THAT(cfg->users, ElementsAre(Pair("alice", kAliceHash), Pair("bob", kAliceHash)));
}

TEST(DecodeWebConfig, DefaultsAndPlainListener) {
  // The last text gives the section no value at all, and that counts as leaving it out. A value of
  // the wrong kind, such as a list, is refused instead, as the refusal table shows.
  for (const char* text :
       {"", "# only a comment\n", "http_server_config:\n  http2: true\n", "tls_server_config:\n"}) {
    auto cfg = DecodeWebConfig(text, "/d");
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().message();
    EXPECT_FALSE(cfg->tls.Enabled()) << text;
    EXPECT_EQ(cfg->tls.min_version, TlsVersion::kTls12);
    EXPECT_EQ(cfg->tls.max_version, TlsVersion::kTls13);
    EXPECT_TRUE(cfg->tls.prefer_server_cipher_suites);
    EXPECT_TRUE(cfg->users.empty());
  }
  // Users without TLS are the format's too (basic authentication on the plain listener).
  auto users = DecodeWebConfig(std::string("basic_auth_users:\n  alice: ") + kAliceHash, "");
  ASSERT_TRUE(users);
  EXPECT_FALSE(users->tls.Enabled());
  EXPECT_EQ(users->users.size(), 1u);
}

TEST(DecodeWebConfig, RefusesWhatTheFormatRefuses) {
  const std::string tls = "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // Some rows fix which error wins or how far a check goes. With both files empty and a bad
  // client_auth_type, the bad type is reported, not the missing files. RequireAnyClientCert is not
  // enough for client_allowed_sans. TLS13 and TLS12 are each valid but refused as a minimum above
  // a maximum. The YAML double quotes turn \r\n into a real line break, which would otherwise
  // start a second header. The rate_limit section gets its own message pointing to the daemon's
  // flags.
  const Case cases[] = {
      {"hWkNKCp3fvIx3jKnsaBI\nTuEjdwNS8A2vYdFbiKqr\n", "must be a mapping"},
      {"tls_server_config:\n  cert_filse: s.crt\n",
       "line 2: field cert_filse not found in tls_server_config"},
      {"tls_server_config: [a]\n", "tls_server_config must be a mapping"},
      {"extra: 1\n", "field extra not found in the web configuration"},
      {"tls_server_config:\n  cert_file: ''\n  key_file: s.key\n", "missing cert_file or cert"},
      {"tls_server_config:\n  cert_file: s.crt\n  key_file: ''\n", "missing key_file or key"},
      {"tls_server_config:\n  cert_file: a\n  cert: b\n  key_file: k\n",
       "at most one of cert and cert_file"},
      {"tls_server_config:\n  cert_file: ''\n  key_file: ''\n  client_auth_type: x\n",
       "invalid ClientAuth: x"},
      {tls + "  client_ca_file: /dev/null\n",
       "Client CA's have been configured without a Client Auth Policy"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "needs client_ca_file or client_ca"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [a]\n",
       "client_allowed_sans needs client_auth_type"},
      {tls + "  cipher_suites:\n  - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA2048\n",
       "unknown cipher: TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA2048"},
      {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n", "unknown cipher"},
      {tls + "  curve_preferences: [CurveP257]\n", "unknown curve: CurveP257"},
      {tls + "  min_version: TLS111\n", "unknown TLS version: TLS111"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n", "min_version is above max_version"},
      {tls + "  prefer_server_cipher_suites: maybe\n", "must be true or false"},
      {tls + "  cert_file: again\n", "line 4: key \"cert_file\" is set twice"},
      {"http_server_config:\n  headers:\n    Content-Type: foo\n",
       "HTTP header \"Content-Type\" can not be configured"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: foo\n",
       "invalid value for X-Frame-Options"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "invalid value for X-Content-Type-Options"},
      {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
       "control characters"},
      {"basic_auth_users:\n  john: doe\n", "the password of user \"john\" is not a bcrypt hash"},
      {"basic_auth_users:\n  john: [a]\n", "john must be text"},
      {"rate_limit:\n  interval: 1s\n",
       "use the daemon's --use_ratelimit, --rate_limit_interval and --rate_limit_size"},
      {"tls_server_config:\n  cert_file: \"unterminated\n", "yaml:"},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeWebConfig(c.text, "/d");
    // This must stop the test on failure, because error() may be read only from a refused result.
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_THAT(cfg.error().message(), HasSubstr(c.message)) << c.text;
  }
}

TEST(DecodeWebConfig, BcryptHashForms) {
  // The part after the cost: 22 characters of salt and 31 of hash, 53 in all.
  const std::string ok = "k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa";
  // Each prefix is copied into a std::string because + cannot join two character pointers. Cost 31
  // means 2^31 rounds, so decoding has to judge the form alone; computing such a hash would stall
  // the test.
  for (const std::string prefix : {"$2a$04$", "$2b$10$", "$2y$31$"}) {
    EXPECT_TRUE(DecodeWebConfig("basic_auth_users:\n  u: " + prefix + ok, "")) << prefix;
  }
  // Costs 03 and 32 lie just outside the accepted 04 to 31. Dropping the first character leaves
  // 52, one too few; adding "!" restores the length with a character outside the bcrypt alphabet.
  // The last entry is an empty string in YAML quotes.
  for (const std::string& hash :
       {"$2x$10$" + ok, "$2y$03$" + ok, "$2y$32$" + ok, "$2y$10$" + ok.substr(1),
        "$2y$10$" + ok.substr(1) + "!", std::string("$1$abc$def"), std::string("''")}) {
    EXPECT_FALSE(DecodeWebConfig("basic_auth_users:\n  u: " + hash, "")) << hash;
  }
}

}  // namespace
}  // namespace plumeter::web
