// Whether a certificate carries one of the allowed subject alternative names.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace plumeter::web {

// DNS names compare without regard to case, IP addresses by value ("::1" matches
// "0:0:0:0:0:0:0:1"), e-mail addresses and URIs exactly.
bool HasAllowedSan(X509* cert, const std::vector<std::string>& allowed);

}  // namespace plumeter::web
