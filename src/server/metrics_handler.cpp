#include "metrics/fluentd.h"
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
  // The fetches from Fluentd wait here, on this request's own thread, holding nothing another
  // scrape needs. The rest, from decoding the answers to the compressed exposition, is CPU work,
  // bounded by the CPUs: a scrape waiting for a CPU holds no more than its answers.
  auto answers = Fluentd ? metrics::FluentdAnswers::Fetch(*Fluentd) : metrics::FluentdAnswers{};
  const std::size_t answerBytes = answers.Bytes();
  policy.RunCpuWork(
      [&] {
        prom::GatherResult gathered;
        {
          const metrics::FluentdAnswers::Use use(answers);
          gathered = promReg->Gather();
        }
        answers = {};
        if (gathered.error) {
          w = GatherFailed(*gathered.error);
          return;
        }
        const auto negotiated = prom::NegotiateFormat(r[field::accept]);
        const auto encoding = prom::NegotiateEncoding(r[field::accept_encoding]);

        std::string body;
        prom::Encode(negotiated.format, gathered.families, body);
        // The samples are text now: freed before the compressor takes its own memory.
        gathered = {};
        if (encoding != prom::Encoding::Identity) {
          auto compressed = prom::Compress(encoding, body);
          if (!compressed) {
            w = GatherFailed(compressed.error());
            return;
          }
          body = std::move(compressed.value());
          w.set(field::content_encoding, prom::ContentEncodingName(encoding));
        }
        w.set(field::content_type, negotiated.contentType);
        w.body() = std::move(body);
      },
      answerBytes);
  return w;
}

}  // namespace plumeter::server
