#include "prom/exposition.h"
#include "server/server.h"

namespace plumeter::server {
namespace {
using boost::beast::http::field;

http::Response GatherFailed(const plumeter::Error& err) {
  return http::Error("An error has occurred while serving metrics:\n\n" + err.message(), 500);
}

}  // namespace

http::Response Server::ServeHTTP(const http::Request& r) {
  http::Response w;
  Request req{r, w, std::nullopt, handlers};
  for (const auto& h : handlers) {
    h(req);
    if (req.Error) return w;
  }

  const IdleTrim::Busy busy(idleTrim);
  auto gathered = promReg->Gather();
  if (gathered.error) return GatherFailed(*gathered.error);
  const auto negotiated = prom::NegotiateFormat(r[field::accept]);
  const auto encoding = prom::NegotiateEncoding(r[field::accept_encoding]);

  std::string body;
  prom::Encode(negotiated.format, gathered.families, body);
  // The samples are text now: freed before the compressor takes its own memory.
  gathered = {};
  if (encoding != prom::Encoding::Identity) {
    auto compressed = prom::Compress(encoding, body);
    if (!compressed) return GatherFailed(compressed.error());
    body = std::move(compressed.value());
    w.set(field::content_encoding, prom::ContentEncodingName(encoding));
  }
  w.set(field::content_type, negotiated.contentType);
  w.body() = std::move(body);
  return w;
}

}  // namespace plumeter::server
