/*
 * Turns a path into a ready configuration: the text is read and decoded, then the PEM files it
 * names are read into the text fields, and last the TLS context is built from them. The first
 * failure ends the load.
 */
#include <fmt/format.h>

#include <boost/asio/ssl/context.hpp>

#include "utils/file.h"
#include "web/config.h"
#include "web/tls_context.h"

namespace plumeter::web {

namespace {

// Fills pem from file when the file form was used.
Status ReadNamed(const std::string& file, std::string& pem, std::vector<std::string>& files) {
  if (file.empty()) return {};
  // Recorded before the read, so that a missing file is in the list too.
  files.push_back(file);
  auto text = utils::ReadFile(file);
  if (!text) return Fail(text.error());
  pem = std::move(*text);
  return {};
}

}  // namespace

Result<WebConfig> LoadWebConfig(const std::string& path, std::vector<std::string>* files) {
  std::vector<std::string> unused;
  if (files == nullptr) files = &unused;
  *files = {path};
  auto text = utils::ReadFile(path);
  if (!text) return Fail(text.error());
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // For "/web.yml" the substring is empty, which Join would take as "no folder"; for "web.yml" it
  // stays empty and names remain relative.
  if (slash == 0) dir = "/";
  auto cfg = DecodeWebConfig(*text, dir);
  if (!cfg) return Fail(Error::Wrap(fmt::format("{}: ", path), cfg.error()));
  TlsServerConfig& tls = cfg->tls;
  if (tls.Enabled()) {
    for (auto [file, pem] :
         {std::pair{&tls.cert_file, &tls.cert}, std::pair{&tls.key_file, &tls.key},
          std::pair{&tls.client_ca_file, &tls.client_ca}}) {
      if (auto st = ReadNamed(*file, *pem, *files); !st) return Fail(st.error());
    }
    auto ctx = MakeTlsContext(tls);
    if (!ctx) return Fail(Error::Wrap(fmt::format("{}: ", path), ctx.error()));
    cfg->tls_context = std::move(*ctx);
  }
  return cfg;
}

}  // namespace plumeter::web
