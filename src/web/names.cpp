/*
 * Translates the configuration's spellings through constant tables that are searched from the
 * front. A name that is not in its table gives nullopt, which the decoder turns into an error, so
 * these tables decide what a configuration may say. Matching is exact, case included.
 */
#include "web/names.h"

#include <array>
#include <utility>

namespace plumeter::web {

namespace {

// To accept another suite, add a row with both spellings. The last field must be true just for TLS
// 1.3 suites, whose two names are the same, because OpenSSL configures those through a separate
// call.
constexpr std::array kCiphers{
    CipherName{"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", false},
    CipherName{"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", false},
    CipherName{"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", false},
    CipherName{"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", false},
    CipherName{"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    CipherName{"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    CipherName{"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
    CipherName{"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false},
    CipherName{"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false},
    CipherName{"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false},
    CipherName{"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false},
    CipherName{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    CipherName{"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    CipherName{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    CipherName{"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    CipherName{"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305",
               false},
    CipherName{"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

// There is no row for empty text, so a version key without a value is refused rather than read as
// the default.
constexpr std::array<std::pair<std::string_view, TlsVersion>, 4> kVersions{{
    {"TLS10", TlsVersion::kTls10},
    {"TLS11", TlsVersion::kTls11},
    {"TLS12", TlsVersion::kTls12},
    {"TLS13", TlsVersion::kTls13},
}};

// "RequireClientCert" is the format's older spelling of RequireAnyClientCert; an empty
// value is the default.
constexpr std::array<std::pair<std::string_view, ClientAuth>, 7> kClientAuth{{
    {"", ClientAuth::kNoClientCert},
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"RequireClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
}};

// Works for tables of pairs and takes the result type from the pair's second member. The value is
// returned as a copy, and the string views in it refer to literals, so a result stays valid for
// the whole run.
template <class Table>
auto Find(const Table& table, std::string_view name)
    -> std::optional<typename Table::value_type::second_type> {
  for (const auto& [key, value] : table) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

// Has its own loop because the rows are CipherName structs, not the pairs that Find takes apart.
// The whole row is returned, so the caller also learns whether it is a TLS 1.3 suite.
std::optional<CipherName> FindCipher(std::string_view format_name) {
  for (const auto& c : kCiphers) {
    if (c.format == format_name) return c;
  }
  return std::nullopt;
}

std::optional<std::string_view> FindCurve(std::string_view format_name) {
  return Find(kCurves, format_name);
}

std::optional<TlsVersion> FindTlsVersion(std::string_view format_name) {
  return Find(kVersions, format_name);
}

// Two spellings may lead to one policy, so the name that was written cannot be recovered from the
// result.
std::optional<ClientAuth> FindClientAuth(std::string_view format_name) {
  return Find(kClientAuth, format_name);
}

}  // namespace plumeter::web
