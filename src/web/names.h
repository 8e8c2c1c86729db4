// The format's names for cipher suites, curves and TLS versions, and what OpenSSL calls them.
// Constant tables; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "web/config.h"

namespace plumeter::web {

struct CipherName {
  std::string_view format;   // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"
  std::string_view openssl;  // "ECDHE-RSA-AES128-GCM-SHA256"
  bool tls13;                // configured with SSL_CTX_set_ciphersuites, not the cipher list
};

// Only the suites the format accepts (its secure list); RC4, 3DES and CBC-SHA256 are unknown.
std::optional<CipherName> FindCipher(std::string_view format_name);

// "CurveP256" -> "P-256", "X25519" -> "X25519".
std::optional<std::string_view> FindCurve(std::string_view format_name);

std::optional<TlsVersion> FindTlsVersion(std::string_view format_name);

std::optional<ClientAuth> FindClientAuth(std::string_view format_name);

}  // namespace plumeter::web
