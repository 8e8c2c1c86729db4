#include "prom/exposition.h"
#include "server/server.h"

namespace plumeter::server {
namespace {

void GatherFailed(http::ResponseWriter& w, const plumeter::Error& err) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(500);
  w.Write("An error has occurred while serving metrics:\n\n");
  w.Write(err.message());
  w.Write("\n");
}

}  // namespace

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  Request req{r, w, std::nullopt, handlers};
  for (const auto& h : handlers) {
    h(req);
    if (req.Error) return;
  }

  const IdleTrim::Busy busy(idleTrim);
  // The CPU turn is taken where the fetch from Fluentd ends (it waits outside any turn), else
  // here: the scrape holds no more than its upstream body while it waits for its turn, and
  // does the rest of its work, up to the compressed answer, in that turn.
  utils::CpuTurns::Turn turn(policy.cpuTurns());
  auto gathered = promReg->Gather();
  turn.Hold();
  if (gathered.error) {
    GatherFailed(w, *gathered.error);
    return;
  }
  const auto negotiated = prom::NegotiateFormat(r.Get("Accept"));
  const auto encoding = prom::NegotiateEncoding(r.Get("Accept-Encoding"));

  std::string body;
  prom::Encode(negotiated.format, gathered.families, body);
  // The samples are text now: freed before the compressor takes its own memory.
  gathered = {};
  if (encoding != prom::Encoding::Identity) {
    auto compressed = prom::Compress(encoding, body);
    if (!compressed) {
      GatherFailed(w, compressed.error());
      return;
    }
    body = std::move(compressed.value());
    w.SetHeader("Content-Encoding", std::string(prom::ContentEncodingName(encoding)));
  }
  w.SetHeader("Content-Type", negotiated.contentType);
  w.WriteHeader(200);
  w.mutableBody() = std::move(body);
}

}  // namespace plumeter::server
