/*
 * Turns the loaded TLS settings into one OpenSSL server context. MakeTlsContext runs the steps in
 * order, from versions through ciphers, groups, certificate and key to the client CA and the
 * verification policy, and the first step that fails returns an error naming it. Error texts of
 * the direct OpenSSL calls come from the library's per-thread error queue, which has to be emptied
 * between uses. SelectAlpn and the verify callback run later, during handshakes, when the settings
 * may be gone, so they use only static data and captured copies.
 */
#include "web/tls_context.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <cstring>
#include <string>
#include <string_view>

#include "utils/ascii.h"
#include "web/names.h"

namespace plumeter::web {

namespace ssl = boost::asio::ssl;

namespace {

// The TLS 1.2 suites used when the file names none: forward secrecy and AEAD only.
constexpr const char* kDefaultTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.0 and 1.1 know no AEAD suite: when the file allows them, these come last.
constexpr const char* kDefaultOldCiphers =
    ":ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

// Takes the oldest queued error and drops the rest, so that none turns up in a later message. The
// 256-byte buffer is cut at the terminating NUL that ERR_error_string_n writes.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  std::string text(256, '\0');
  ERR_error_string_n(code, text.data(), text.size());
  text.resize(std::strlen(text.c_str()));
  return text;
}

int ProtoVersion(TlsVersion v) {
  switch (v) {
    case TlsVersion::kTls10:
      return TLS1_VERSION;
    case TlsVersion::kTls11:
      return TLS1_1_VERSION;
    case TlsVersion::kTls12:
      return TLS1_2_VERSION;
    case TlsVersion::kTls13:
      break;
  }
  return TLS1_3_VERSION;
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // ALPN's wire format puts a length byte before each name: 8, then the 8 characters of http/1.1.
  // sizeof counts the closing NUL too, so 10 - 1 = 9 bytes are passed. The array is static because
  // *out points into it after the return.
  static const unsigned char kHttp11[] = "\x08http/1.1";
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof(kHttp11) - 1, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    // A client that offers only h2 goes on without ALPN and gets HTTP/1.1.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Adds the certificates of the PEM text to the trust store, which checks client chains, and their
// subject names to the list of CAs sent to clients. At least one certificate must be read, or the
// result is an error.
Status LoadClientCa(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Fail(OpenSslError());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    bool ok = X509_STORE_add_cert(store, cert) == 1 && SSL_CTX_add_client_CA(ctx, cert) == 1;
    // Both calls keep what they need by themselves, the store through its own reference, so this
    // reference is released whether or not they succeeded.
    X509_free(cert);
    if (!ok) {
      BIO_free(bio);
      return Fail(OpenSslError());
    }
    ++count;
  }
  BIO_free(bio);
  ERR_clear_error();  // the read that ended the loop
  if (count == 0) return Fail("no PEM certificate found");
  return {};
}

Status SetCiphers(SSL_CTX* ctx, const TlsServerConfig& tls) {
  if (tls.cipher_suites.empty()) {
    std::string list = kDefaultTls12Ciphers;
    if (tls.min_version < TlsVersion::kTls12) list += kDefaultOldCiphers;
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) return Fail(OpenSslError());
    return {};
  }
  std::string tls12;
  std::string tls13;
  for (const auto& name : tls.cipher_suites) {
    auto c = FindCipher(name);
    if (!c) return Fail(fmt::format("unknown cipher: {}", name));
    // Each name goes to the list of its protocol, joined with ':' as OpenSSL expects: names A, X,
    // B with only X from TLS 1.3 give tls12 "A:B" and tls13 "X".
    std::string& list = c->tls13 ? tls13 : tls12;
    if (!list.empty()) list += ':';
    list += c->openssl;
  }
  // The format leaves TLS 1.3's suites to the library unless the list names some of them.
  if (!tls13.empty() && SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) {
    return Fail(OpenSslError());
  }
  // With min_version at TLS 1.3 the older list is left untouched, since no handshake can use it.
  // With a lower minimum, returning success here would leave the library's own TLS 1.2 suites on
  // offer, which the setting did not name.
  if (tls12.empty()) {
    if (tls.min_version < TlsVersion::kTls13) {
      return Fail(
          "cipher_suites names no suite for TLS 1.2 or older, but min_version allows "
          "them");
    }
    return {};
  }
  if (SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1) return Fail(OpenSslError());
  return {};
}

// Borrows the string's bytes, so the view must not outlive s. The length comes from the object and
// not from a NUL, so a name with a NUL inside is viewed whole.
std::string_view View(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
          static_cast<std::size_t>(ASN1_STRING_length(s))};
}

bool IpEquals(std::string_view bytes, const std::string& text) {
  std::array<unsigned char, 16> parsed{};
  if (bytes.size() == 4 && inet_pton(AF_INET, text.c_str(), parsed.data()) == 1) {
    return std::memcmp(bytes.data(), parsed.data(), 4) == 0;
  }
  if (bytes.size() == 16 && inet_pton(AF_INET6, text.c_str(), parsed.data()) == 1) {
    return std::memcmp(bytes.data(), parsed.data(), 16) == 0;
  }
  return false;
}

bool Matches(const GENERAL_NAME* name, const std::string& want) {
  switch (name->type) {
    case GEN_DNS: {
      return utils::EqualsFold(View(name->d.dNSName), want);
    }
    case GEN_EMAIL:
      return View(name->d.rfc822Name) == want;
    case GEN_URI:
      return View(name->d.uniformResourceIdentifier) == want;
    case GEN_IPADD:
      return IpEquals(View(name->d.iPAddress), want);
    default:
      return false;
  }
}

// Whether the certificate carries one of the allowed subject alternative names. DNS names
// compare without regard to case, IP addresses by value ("::1" matches "0:0:0:0:0:0:0:1"),
// e-mail addresses and URIs exactly.
bool HasAllowedSan(X509* cert, const std::vector<std::string>& allowed) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // Null means no such extension, or one that cannot be decoded; the subject's common name is not
  // tried instead.
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    found = std::any_of(allowed.begin(), allowed.end(),
                        [&](const std::string& want) { return Matches(name, want); });
  }
  GENERAL_NAMES_free(names);
  return found;
}

void SetClientVerification(ssl::context& ctx, const TlsServerConfig& tls) {
  ssl::verify_mode mode = ssl::verify_none;
  bool verify = false;
  switch (tls.client_auth) {
    case ClientAuth::kNoClientCert:
      return;
    case ClientAuth::kRequestClientCert:
      // Without verify_fail_if_no_peer_cert a client that sends no certificate can still complete
      // the handshake.
      mode = ssl::verify_peer;
      break;
    case ClientAuth::kRequireAnyClientCert:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      break;
    case ClientAuth::kVerifyClientCertIfGiven:
      mode = ssl::verify_peer;
      verify = true;
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      mode = ssl::verify_peer | ssl::verify_fail_if_no_peer_cert;
      verify = true;
      break;
  }
  ctx.set_verify_mode(mode);
  auto sans = tls.client_allowed_sans;
  ctx.set_verify_callback([verify, sans](bool preverified, ssl::verify_context& vc) {
    if (!verify) return true;  // the certificate is asked for, not checked
    if (!preverified) return false;
    X509_STORE_CTX* store = vc.native_handle();
    // OpenSSL calls this for the certificates of the chain, and depth 0 is the client's own. CA
    // certificates above it pass on the chain check alone.
    if (sans.empty() || X509_STORE_CTX_get_error_depth(store) != 0) return true;
    if (HasAllowedSan(X509_STORE_CTX_get_current_cert(store), sans)) return true;
    // Gives the failed handshake a reason, as the chain check itself found no error.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return false;
  });
}

}  // namespace

Result<std::shared_ptr<ssl::context>> MakeTlsContext(const TlsServerConfig& tls) {
  // OpenSslError reports the oldest entry, so one left by earlier work on this thread would be
  // blamed for a failure here.
  ERR_clear_error();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  ctx->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use |
                   ssl::context::no_compression);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  if (tls.prefer_server_cipher_suites) SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(native, ProtoVersion(tls.min_version)) != 1 ||
      SSL_CTX_set_max_proto_version(native, ProtoVersion(tls.max_version)) != 1) {
    return Fail(fmt::format("failed to set the TLS versions: {}", OpenSslError()));
  }
  // OpenSSL's default security level refuses TLS 1.0 and 1.1; an operator who names them
  // asks for them.
  if (tls.min_version < TlsVersion::kTls12) SSL_CTX_set_security_level(native, 0);
  if (auto st = SetCiphers(native, tls); !st) {
    return Fail(Error::Wrap("failed to set cipher_suites: ", st.error()));
  }
  if (!tls.curve_preferences.empty()) {
    std::string groups;
    for (const auto& name : tls.curve_preferences) {
      if (!groups.empty()) groups += ':';
      groups += *FindCurve(name);
    }
    if (SSL_CTX_set1_groups_list(native, groups.c_str()) != 1) {
      return Fail(fmt::format("failed to set curve_preferences: {}", OpenSslError()));
    }
  }

  boost::system::error_code ec;
  ctx->use_certificate_chain(boost::asio::buffer(tls.cert), ec);
  if (ec) return Fail(fmt::format("failed to load the certificate: {}", ec.message()));
  ctx->use_private_key(boost::asio::buffer(tls.key), ssl::context::pem, ec);
  if (ec) return Fail(fmt::format("failed to load the key: {}", ec.message()));
  if (SSL_CTX_check_private_key(native) != 1) {
    return Fail(fmt::format("the key does not match the certificate: {}", OpenSslError()));
  }

  // A named file whose text is empty still goes in, so that LoadClientCa fails on it instead of
  // the context being built without a CA.
  if (!tls.client_ca.empty() || !tls.client_ca_file.empty()) {
    if (auto st = LoadClientCa(native, tls.client_ca); !st) {
      return Fail(Error::Wrap("failed to load the client CA: ", st.error()));
    }
  }
  SetClientVerification(*ctx, tls);
  // Resumed sessions keep their client certificate only with a session id context.
  static const unsigned char kSessionContext[] = "plumeter";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof(kSessionContext) - 1);
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  return ctx;
}

}  // namespace plumeter::web
