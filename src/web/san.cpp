/*
 * Tells whether a certificate carries at least one of the allowed subject alternative names,
 * comparing each entry by the rule for its type.
 */
#include "web/san.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>
#include <string_view>

#include "utils/ascii.h"

namespace plumeter::web {

namespace {

// Uses the stored length, so a NUL inside a name is compared and does not end it. The view is
// valid only while the names are.
std::string_view View(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
          static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// Compares binary addresses, so different spellings of one IPv6 address match: "::1" and
// "0:0:0:0:0:0:0:1" parse to the same 16 bytes.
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

}  // namespace

bool HasAllowedSan(X509* cert, const std::vector<std::string>& allowed) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  // Stops through found, not a return, so that the names, which X509_get_ext_d2i allocated, are
  // freed on both outcomes.
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    for (const auto& want : allowed) {
      if (Matches(name, want)) {
        found = true;
        break;
      }
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

}  // namespace plumeter::web
