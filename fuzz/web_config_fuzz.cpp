// The web configuration decoder on arbitrary text. Besides crashes, checks what a decoded
// configuration promises the listener: TLS has a certificate and a key, every name is one of
// the format's, file names are absolute, users are sorted, unique and hold bcrypt hashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "web/bcrypt_hash.h"
#include "web/config.h"
#include "web/names.h"

namespace {

using plumeter::fuzz::Check;

void CheckAbsolute(const std::string& path) {
  Check(path.empty() || path.front() == '/', "a relative file name stayed relative", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);
  auto cfg = plumeter::web::DecodeWebConfig(text, "/etc/web");
  auto again = plumeter::web::DecodeWebConfig(text, "/etc/web");
  Check(cfg.has_value() == again.has_value(), "two decodes of one text disagree", text);
  if (!cfg) {
    Check(!cfg.error().message().empty(), "an error without a message", text);
    return 0;
  }
  const auto& tls = cfg->tls;
  if (tls.Enabled()) {
    Check(!tls.cert.empty() || !tls.cert_file.empty(), "TLS without a certificate", text);
    Check(!tls.key.empty() || !tls.key_file.empty(), "TLS without a key", text);
    Check(tls.min_version <= tls.max_version, "versions out of order", text);
  }
  CheckAbsolute(tls.cert_file);
  CheckAbsolute(tls.key_file);
  CheckAbsolute(tls.client_ca_file);
  for (const auto& c : tls.cipher_suites)
    Check(plumeter::web::FindCipher(c).has_value(), "cipher", c);
  for (const auto& c : tls.curve_preferences)
    Check(plumeter::web::FindCurve(c).has_value(), "curve", c);
  for (std::size_t i = 0; i < cfg->users.size(); ++i) {
    Check(plumeter::web::IsBcryptHash(cfg->users[i].second), "a user without a bcrypt hash", text);
    Check(i == 0 || cfg->users[i - 1].first < cfg->users[i].first, "users unsorted or repeated",
          text);
  }
  for (const auto& [name, value] : cfg->http.headers) {
    Check(std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
          "a header value that splits the header block", value);
  }
  return 0;
}
