// The web configuration file shared by Prometheus exporters: TLS, extra answer headers and
// basic authentication for the metrics endpoint. Decoding is strict: an unknown key, a name
// outside the format's lists or a value of the wrong shape is an error.
// Pure data and pure functions; safe to use from several threads on different values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace boost::asio::ssl {
class context;
}

namespace plumeter::web {

enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,
  kRequireAnyClientCert,
  kVerifyClientCertIfGiven,
  kRequireAndVerifyClientCert,
};

struct TlsServerConfig {
  // After decoding, the *_file fields hold absolute paths (relative ones are taken from the
  // web configuration's folder); after loading, cert, key and client_ca hold the PEM text,
  // read from the file when the file form was used.
  std::string cert_file;
  std::string key_file;
  std::string cert;
  std::string key;
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::string client_ca_file;
  std::string client_ca;
  std::vector<std::string> client_allowed_sans;
  std::vector<std::string> cipher_suites;  // the format's names, checked against its list
  std::vector<std::string> curve_preferences;
  TlsVersion min_version = TlsVersion::kTls12;
  TlsVersion max_version = TlsVersion::kTls13;
  bool prefer_server_cipher_suites = true;

  // The format's rule: without any certificate or client setting the listener stays plain.
  bool Enabled() const;
};

struct HttpServerConfig {
  bool http2 = true;  // accepted for compatibility; the daemon speaks HTTP/1.1 only
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebConfig {
  TlsServerConfig tls;
  HttpServerConfig http;
  std::vector<std::pair<std::string, std::string>> users;  // name, bcrypt hash; sorted by name

  // Filled by LoadWebConfig: the TLS context built from it (null when TLS is off).
  std::shared_ptr<boost::asio::ssl::context> tls_context;
};

// Decodes the file's text. `dir` is the folder that relative file names are taken from.
// Checks everything that needs no file: names, versions, policies, headers, hash forms.
Result<WebConfig> DecodeWebConfig(std::string_view text, std::string_view dir);

// Reads and decodes the file, reads the certificate, key and CA files it names and builds the
// TLS context, so that a configuration that loads is one the listener can serve. Messages
// start with the path: "web config /etc/x.yml: line 3: ...". files, when given, receives every
// file it read or tried to read (the configuration first), so that a failed load can be
// retried when any of them changes.
Result<WebConfig> LoadWebConfig(const std::string& path, std::vector<std::string>* files = nullptr);

}  // namespace plumeter::web
