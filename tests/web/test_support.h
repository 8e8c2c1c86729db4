// Fixture paths, temporary web configuration files, and a TLS handshake over a socket pair.
#pragma once

#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "web/config.h"

namespace plumeter::web::testing {

inline std::string Fixture(const std::string& name) {
  return std::string(PLUMETER_TEST_DIR) + "/fixtures/web/" + name;
}

// A fresh directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/plumeter-web-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes through a new file renamed over the old one, as deployment tools do.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string path = *this / name;
    { std::ofstream(path + ".new", std::ios::binary) << text; }
    std::filesystem::rename(path + ".new", path);
    return path;
  }

 private:
  std::string path_;
};

inline std::string ServerTls(const std::string& extra = "") {
  return "tls_server_config:\n  cert_file: " + Fixture("server.crt") +
         "\n  key_file: " + Fixture("server.key") + "\n" + extra;
}

struct ClientOptions {
  std::string cert;  // fixture names, empty for no client certificate
  std::string key;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string alpn;    // wire form, e.g. "\x02h2\x08http/1.1"
  std::string groups;  // e.g. "P-256"
};

struct HandshakeResult {
  bool ok = false;
  std::string alpn;
  std::string cipher;
  std::string server_subject;
};

// Runs both sides of a handshake in this thread: the server with the context under test, the
// client verifying the server against the test CA.
inline HandshakeResult Handshake(boost::asio::ssl::context& server_ctx, const ClientOptions& o) {
  namespace asio = boost::asio;
  namespace ssl = asio::ssl;
  using Socket = asio::local::stream_protocol::socket;
  asio::io_context io;
  Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  ssl::context client_ctx(ssl::context::tls_client);
  SSL_CTX* c = client_ctx.native_handle();
  SSL_CTX_set_security_level(c, 0);  // so that the client may offer what the server refuses
  SSL_CTX_set_min_proto_version(c, o.min_version);
  SSL_CTX_set_max_proto_version(c, o.max_version);
  client_ctx.load_verify_file(Fixture("ca.crt"));
  client_ctx.set_verify_mode(ssl::verify_peer);
  if (!o.cert.empty()) {
    client_ctx.use_certificate_chain_file(Fixture(o.cert));
    client_ctx.use_private_key_file(Fixture(o.key), ssl::context::pem);
  }
  if (!o.alpn.empty()) {
    SSL_CTX_set_alpn_protos(c, reinterpret_cast<const unsigned char*>(o.alpn.data()),
                            static_cast<unsigned>(o.alpn.size()));
  }
  if (!o.groups.empty()) SSL_CTX_set1_groups_list(c, o.groups.c_str());
  ssl::stream<Socket&> server(a, server_ctx), client(b, client_ctx);
  boost::system::error_code server_ec, client_ec;
  server.async_handshake(ssl::stream_base::server, [&](auto ec) {
    server_ec = ec;
    if (ec) a.close();  // the client then sees the end instead of waiting
  });
  client.async_handshake(ssl::stream_base::client, [&](auto ec) {
    client_ec = ec;
    if (ec) b.close();
  });
  io.run();
  HandshakeResult r;
  // In TLS 1.3 the server checks the client's certificate after the client has finished; a
  // refusal shows on the server side, so both must succeed.
  r.ok = !server_ec && !client_ec;
  if (r.ok) {
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(client.native_handle(), &proto, &len);
    r.alpn.assign(reinterpret_cast<const char*>(proto), len);
    r.cipher = SSL_get_cipher_name(client.native_handle());
    X509* peer = SSL_get1_peer_certificate(client.native_handle());
    if (peer != nullptr) {
      char name[256] = {};
      X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof(name));
      r.server_subject = name;
      X509_free(peer);
    }
  }
  return r;
}

}  // namespace plumeter::web::testing
