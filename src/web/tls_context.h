// Building the server's OpenSSL context from a loaded TLS section (PEM texts filled in).
// Safe from any thread; the context may then be shared by every connection.
#pragma once

#include <memory>

#include "utils/error.h"
#include "web/config.h"

namespace plumeter::web {

// Versions, cipher suites (for TLS 1.2 and 1.3 apart), curves, the client certificate policy
// with its CA and allowed names, and ALPN answering "http/1.1" only. Errors name the part
// that failed: "failed to load the certificate: ...".
Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsServerConfig& tls);

}  // namespace plumeter::web
