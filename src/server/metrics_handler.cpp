#include <memory>

#include "metrics/flags.h"
#include "metrics/plugin_info.h"
#include "metrics/prefetched_answer.h"
#include "prom/exposition.h"
#include "prom/label_recycling.h"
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

// Plugin lists up to this size are decoded and encoded on the I/O thread (10 plugins are about
// 3 KiB, well under a tenth of a millisecond of work); larger ones on a pool thread, so that
// no connection waits behind them.
constexpr std::size_t kInlineAnswerBytes = 16 * 1024;

using Prefetched = std::shared_ptr<metrics::PrefetchedAnswer>;

// False when a middleware answered the request itself.
bool PassMiddlewares(const std::vector<HandlerFunc>& handlers, http::ResponseWriter& w,
                     const http::Request& r) {
  Request req{r, w, std::nullopt, handlers};
  for (const auto& h : handlers) {
    h(req);
    if (req.Error) return false;
  }
  return true;
}

}  // namespace

boost::asio::awaitable<http::Placement> Server::Prelude(http::ResponseWriter& w, http::Request& r) {
  if (!PassMiddlewares(handlers, w, r)) co_return http::Placement::Answered;
  // A large plugin list is fetched on a pool thread as it always was: read there, it is
  // decoded there at once, and the pool's size bounds how many are held at a time.
  if (!prefetchPluginList || metrics::FluentdScrapeUri().empty() ||
      metrics::lastScrapeAnswerBytes() > kInlineAnswerBytes) {
    r.prepared = Prefetched();  // the middlewares have run
    co_return http::Placement::Pool;
  }
  auto answer = std::make_shared<metrics::PrefetchedAnswer>();
  answer->uri = metrics::FluentdScrapeUri();
  answer->fetch = co_await metrics::fetchBodyAsync(answer->uri, metrics::scrapeFetchOptions());
  const auto& result = answer->fetch.result;
  const bool small = result && (!result->ok() || result->value().size() <= kInlineAnswerBytes);
  r.prepared = std::move(answer);
  co_return small ? http::Placement::Inline : http::Placement::Pool;
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  // A request that came through the prelude has passed the middlewares there.
  const auto* prefetched = std::any_cast<Prefetched>(&r.prepared);
  if (!prefetched && !PassMiddlewares(handlers, w, r)) return;
  const metrics::PrefetchScope scope(prefetched ? prefetched->get() : nullptr);

  const HeapTrimmer::Busy busy(heapTrimmer);
  auto gathered = promReg->Gather();
  if (gathered.error) {
    GatherFailed(w, *gathered.error);
    return;
  }
  const auto negotiated = prom::NegotiateFormat(r.Get("Accept"));
  const auto encoding = prom::NegotiateEncoding(r.Get("Accept-Encoding"));

  std::string body;
  prom::Encode(negotiated.format, gathered.families, body);
  // The samples are text now: their label storage goes to the next gathers, the rest is
  // freed before the compressor takes its own memory (at 1,000 plugins about 0.3 MiB of
  // samples against 0.7 MiB of compressor state).
  prom::RecycleLabels(gathered.families);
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
