// OpenSSL, loaded at the first https fetch instead of linked in. Most monitor agents listen on
// plain http beside the daemon; linking libssl and libcrypto cost every daemon 1.7 MiB of
// resident memory (their symbol tables and relocated data) before it ever spoke TLS. The
// library loaded is the system's, so its security updates reach the daemon as before.
#pragma once

#include "utils/error.h"

namespace plumeter::metrics {

// The OpenSSL 3 library the fetch loads (it brings libcrypto with it).
inline constexpr const char* kOpenSSLLibrary = "libssl.so.3";

// Loads `library` and looks up every OpenSSL function the fetch calls, once: after the first
// success every call returns at once. A failure is not remembered, so installing the library
// fixes the next https fetch without a restart. Thread-safe. Call it before any OpenSSL
// function; one called before a successful load ends the process.
MaybeError LoadOpenSSL(const char* library = kOpenSSLLibrary);

}  // namespace plumeter::metrics
