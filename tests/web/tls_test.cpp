/*
 * Judges the TLS context that LoadWebConfig builds from configuration text by running real
 * handshakes against it, not by reading its settings back. Most tests go the same way: text from
 * ServerTls plus extra lines passes through Load, ClientOptions shape the client, and the outcome
 * of Handshake is compared with the expected one. Tables of cases cover protocol versions, client
 * certificate policies and allowed names. The last two tests call LoadWebConfig directly, because
 * they depend on where the file lies, on the list of files it reports, or on the text of its
 * errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "web/config.h"

namespace plumeter::web {
namespace {

using testing::ClientOptions;
using testing::Fixture;
using testing::Handshake;
using ::testing::HasSubstr;
using testing::ServerTls;
using ::testing::StartsWith;
using testing::TempDir;

// The directory and web.yml are gone when this returns, so the result has to stand without them. A
// relative file name in the text would resolve beside web.yml; callers therefore name certificates
// through Fixture.
Result<WebConfig> Load(const std::string& text) {
  TempDir dir;
  return LoadWebConfig(dir.Write("web.yml", text));
}

TEST(TlsContext, VersionsAndAlpnAtTheDefaults) {
  auto cfg = Load(ServerTls());
  ASSERT_TRUE(cfg) << cfg.error().message();
  ASSERT_NE(cfg->tls_context, nullptr);
  auto& ctx = *cfg->tls_context;
  struct Case {
    int min, max;
    std::string alpn;
    bool ok;
    std::string selected;
  };
  // The client's ALPN list is in wire form, a length byte before each name. Offered h2 and then
  // http/1.1, the server picks http/1.1; offered h2 alone, it still completes the handshake but
  // selects nothing. A client limited to TLS 1.0 and 1.1 is refused, and its ALPN result then
  // stays empty.
  const Case cases[] = {
      {TLS1_2_VERSION, TLS1_2_VERSION, "", true, ""},
      {TLS1_3_VERSION, TLS1_3_VERSION, "\x02h2\x08http/1.1", true, "http/1.1"},
      {TLS1_3_VERSION, TLS1_3_VERSION, std::string("\x02h2", 3), true, ""},
      {TLS1_VERSION, TLS1_1_VERSION, "", false, ""},
  };
  for (const auto& c : cases) {
    ClientOptions o;
    o.min_version = c.min;
    o.max_version = c.max;
    o.alpn = c.alpn;
    auto r = Handshake(ctx, o);
    EXPECT_EQ(r.ok, c.ok) << c.min << "-" << c.max;
    EXPECT_EQ(r.alpn, c.selected) << c.min << "-" << c.max;
  }
  // No CBC or non-forward-secret suite at TLS 1.2 by default.
  ClientOptions cbc;
  // Capping the client at TLS 1.2 matters for the name check: TLS 1.3 suite names do not state the
  // key exchange, so the ECDHE- prefix could not match.
  cbc.max_version = TLS1_2_VERSION;
  auto r = Handshake(ctx, cbc);
  ASSERT_TRUE(r.ok);
  EXPECT_THAT(r.cipher, StartsWith("ECDHE-"));
  EXPECT_THAT(r.cipher, HasSubstr("GCM"));
}

TEST(TlsContext, CipherSuitesCurvesAndOldVersionsOnRequest) {
  // The configuration uses the standard suite name while the result carries OpenSSL's name for the
  // same suite. Both sides are held to TLS 1.2 because cipher_suites does not govern TLS 1.3
  // suites. An ECDSA suite also needs the fixture certificate to hold an ECDSA key.
  auto cfg = Load(
      ServerTls("  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA]\n  max_version: TLS12\n"));
  ASSERT_TRUE(cfg) << cfg.error().message();
  ClientOptions o;
  o.max_version = TLS1_2_VERSION;
  auto r = Handshake(*cfg->tls_context, o);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.cipher, "ECDHE-ECDSA-AES256-SHA");

  // With P-521 as the server's one curve, a client offering just P-256 shares no group with it and
  // the handshake must fail. The same client offering P-521 gets through, so the curve alone
  // decides.
  auto curves = Load(ServerTls("  min_version: TLS13\n  curve_preferences: [CurveP521]\n"));
  ASSERT_TRUE(curves) << curves.error().message();
  ClientOptions p256;
  p256.groups = "P-256";
  EXPECT_FALSE(Handshake(*curves->tls_context, p256).ok);
  p256.groups = "P-521";
  EXPECT_TRUE(Handshake(*curves->tls_context, p256).ok);

  // Handshake lowers the client's security level to 0, so the client is able to offer TLS 1.1.
  // Whether the handshake succeeds then depends on the server context.
  auto old = Load(ServerTls("  min_version: TLS11\n  max_version: TLS12\n"));
  ASSERT_TRUE(old) << old.error().message();
  ClientOptions tls11;
  tls11.min_version = TLS1_1_VERSION;
  tls11.max_version = TLS1_1_VERSION;
  EXPECT_TRUE(Handshake(*old->tls_context, tls11).ok);
}

TEST(TlsContext, ClientCertificatePolicies) {
  struct Case {
    std::string policy;
    std::string cert;  // "": none
    bool ok;
  };
  // The stranger certificate separates the policies: it passes where a certificate is merely
  // requested or required, and fails under both policies that verify against the CA. The rows
  // without a certificate show which policies insist on one.
  const Case cases[] = {
      {"RequestClientCert", "", true},
      {"RequestClientCert", "stranger", true},
      {"RequireAnyClientCert", "", false},
      {"RequireAnyClientCert", "stranger", true},
      {"VerifyClientCertIfGiven", "", true},
      {"VerifyClientCertIfGiven", "client", true},
      {"VerifyClientCertIfGiven", "stranger", false},
      {"RequireAndVerifyClientCert", "", false},
      {"RequireAndVerifyClientCert", "client", true},
      {"RequireAndVerifyClientCert", "stranger", false},
  };
  // Both versions are tried because a refusal arrives differently: at TLS 1.3 the client may
  // finish before the server has judged its certificate.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const auto& c : cases) {
      auto cfg = Load(ServerTls("  client_auth_type: " + c.policy +
                                "\n  client_ca_file: " + Fixture("ca.crt") + "\n"));
      ASSERT_TRUE(cfg) << cfg.error().message();
      ClientOptions o;
      // Equal bounds pin the version, so a case cannot pass by settling on the other one.
      o.min_version = o.max_version = version;
      if (!c.cert.empty()) {
        o.cert = c.cert + ".crt";
        o.key = c.cert + ".key";
      }
      EXPECT_EQ(Handshake(*cfg->tls_context, o).ok, c.ok)
          << c.policy << " with " << (c.cert.empty() ? "none" : c.cert) << " at " << version;
    }
  }
}

TEST(TlsContext, AllowedSansOfEachKind) {
  struct Case {
    std::string sans;
    bool ok;
  };
  const Case cases[] = {
      {"[SCRAPER.example]", true},
      {"[10.0.0.7]", true},
      {"[ops@example.org]", true},
      {"['spiffe://example.org/prometheus']", true},
      {"[other.example, 10.0.0.8, ops@example.com]", false},
      {"['::ffff:10.0.0.7']", false},
  };
  for (const auto& c : cases) {
    auto cfg = Load(ServerTls("  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: " +
                              Fixture("ca.crt") + "\n  client_allowed_sans: " + c.sans + "\n"));
    ASSERT_TRUE(cfg) << cfg.error().message();
    ClientOptions o;
    o.cert = "client.crt";
    o.key = "client.key";
    EXPECT_EQ(Handshake(*cfg->tls_context, o).ok, c.ok) << c.sans;
  }
}

TEST(LoadWebConfig, InlinePemAndRelativeFiles) {
  TempDir dir;
  std::ifstream cert(Fixture("server.crt")), key(Fixture("server.key"));
  std::string cert_pem((std::istreambuf_iterator<char>(cert)), {});
  std::string key_pem((std::istreambuf_iterator<char>(key)), {});
  // Puts four spaces after each newline so that the PEM lines stay inside the YAML block scalar;
  // "A\nB\n" becomes "A\n    B\n    ". The first line gets its indent from the surrounding text.
  auto indent = [](const std::string& pem) {
    std::string out;
    for (char ch : pem) {
      out += ch;
      if (ch == '\n') out += "    ";
    }
    return out;
  };
  std::vector<std::string> files;
  auto inline_cfg = LoadWebConfig(
      dir.Write("inline.yml", "tls_server_config:\n  cert: |\n    " + indent(cert_pem) +
                                  "\n  key: |\n    " + indent(key_pem) + "\n"),
      &files);
  ASSERT_TRUE(inline_cfg) << inline_cfg.error().message();
  EXPECT_THAT(Handshake(*inline_cfg->tls_context, {}).server_subject, HasSubstr("server one"));
  // With certificate and key inline, the configuration file itself is the one file read.
  EXPECT_EQ(files.size(), 1u);

  dir.Write("s.crt", cert_pem);
  dir.Write("s.key", key_pem);
  auto relative = LoadWebConfig(dir.Write("rel.yml",
                                          "tls_server_config:\n  cert_file: s.crt\n"
                                          "  key_file: s.key\n"),
                                &files);
  ASSERT_TRUE(relative) << relative.error().message();
  // Configuration, certificate and key make three. The vector still held one entry from the load
  // above, so a load replaces the list; appending would give four.
  EXPECT_EQ(files.size(), 3u);
  // The relative name was resolved against the directory of rel.yml, not the working directory.
  EXPECT_EQ(files[1], dir / "s.crt");
}

TEST(LoadWebConfig, FileErrors) {
  TempDir dir;
  EXPECT_THAT(LoadWebConfig(dir / "absent.yml").error().message(),
              HasSubstr("absent.yml: No such file or directory"));
  struct Case {
    std::string text;
    std::string message;
  };
  // Each row breaks one thing. A key from another pair fails when the key is loaded, after the
  // certificate was accepted; a key file given as certificate fails one step earlier. /dev/null
  // opens but is empty, so the CA error is about content, not access. TLS_AES_128_GCM_SHA256
  // belongs to TLS 1.3 and leaves the older versions without a suite.
  const Case cases[] = {
      {"tls_server_config:\n  cert_file: missing.crt\n  key_file: " + Fixture("server.key"),
       "missing.crt: No such file or directory"},
      {"tls_server_config:\n  cert_file: " + Fixture("server.crt") +
           "\n  key_file: " + Fixture("server2.key"),
       "failed to load the key: key values mismatch"},
      {"tls_server_config:\n  cert_file: " + Fixture("server.key") +
           "\n  key_file: " + Fixture("server.key"),
       "failed to load the certificate"},
      {ServerTls("  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: /dev/null\n"),
       "failed to load the client CA: no PEM certificate found"},
      {ServerTls("  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"),
       "names no suite for TLS 1.2 or older"},
      {"tls_server_config:\n  cert_filse: x\n", "web.yml: line 2: field cert_filse not found"},
  };
  for (const auto& c : cases) {
    auto cfg = LoadWebConfig(dir.Write("web.yml", c.text));
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_THAT(cfg.error().message(), HasSubstr(c.message)) << c.text;
  }
}

}  // namespace
}  // namespace plumeter::web
