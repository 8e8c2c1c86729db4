/*
 * Builds everything a Server needs before Run: flags, configuration, logging, metrics registry,
 * HTTP routes and exporter settings. Each step fills fields that later steps read, CommonConfig
 * above all, so SetUp's order matters. Steps that return a Status end the set-up on failure, while
 * a failed unpack is only logged. The http::Server is stored in server at the end of
 * setupHttpServer.
 */
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "cli/app.h"
#include "config/flags.h"
#include "exporter/config.h"
#include "exporter/flags.h"
#include "exporter/registry.h"
#include "logger/file_rotator.h"
#include "logger/logger.h"
#include "metrics/flags.h"
#include "metrics/fluentd.h"
#include "prom/collectors.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/flags.h"
#include "server/landing_page.h"
#include "server/ratelimit_middleware.h"
#include "server/server.h"
#include "server/web_config.h"
#include "utils/bytesize.h"

namespace plumeter::server {

Status Server::SetUp() {
  parse();
  config::CheckFlags();
  // Must come before setupLog and setupHttpServer, which take the log settings, address, port and
  // paths from CommonConfig.
  loadConfig();
  // and_then skips the remaining steps after the first failure, so status holds the error of the
  // step that failed.
  auto status = setupLog()
                    .and_then([this] {
                      logger::Infof("setup prom");
                      return setupPromReg();
                    })
                    .and_then([this] { return setupHttpServer(); });
  if (!status) {
    logger::Errorf("SetUp error: {}", status.error());
    return status;
  }
  unpack();
  return {};
}

void Server::parse() {
  std::vector<char*> argv;
  // The pointers in argv refer to the strings in Args, so Args must not change while they are in
  // use. The closing null is left out of the count: two arguments make three entries and an argc
  // of 2.
  if (Args.empty()) Args.push_back(Name);
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cli::ParseOrExit(static_cast<int>(argv.size() - 1), argv.data());
}

void Server::loadConfig() {
  exporter::LoadConfig(exporter::ConfigFile(), CommonConfig);
  // Scrapes start after set-up, so the Fluentd family reads these without a lock.
  if (Fluentd) {
    *Fluentd = {
        .scrapeUri = metrics::FluentdScrapeUri(),
        .insecure = config::Insecure(),
        .extended = {.enabled = CommonConfig.Fluentd.ExtendedMetrics,
                     .workers = static_cast<int>(CommonConfig.Fluentd.Workers)},
        .resources = {.bodyBytes = &policy.bodyBytes(), .offload = policy.Offload()},
    };
  }
}

Status Server::setupLog() {
  const auto& cfg = CommonConfig.Logging;
  // "10MB" splits into 10 and the unit mb, which gives 10 * 1000 * 1000 = 10000000 bytes.
  auto size = utils::ParseByteSize(cfg.MaxSize);
  if (!size) {
    logger::Errorf("Parsing log size failed: {}", size.error());
    return Fail(size.error());
  }
  // The rotator counts in signed bytes; 8 EiB and more means "no practical limit".
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, which would otherwise turn large sizes negative: 9EB is below 2^63
  // and stays as it is, 10EB becomes kMax.
  const auto maxSize = static_cast<std::int64_t>(std::min(size.value(), kMax));
  auto rotator = logger::NewFileRotator(cfg.LogPath, maxSize, cfg.MaxAge);
  logger::Init(rotator, cfg.Level);
  return {};
}

Status Server::setupPromReg() {
  if (!EnableDefaultPromReg()) return {};
  // The process collector is registered only if the runtime collector was accepted.
  return promReg->Register(prom::NewRuntimeCollector(Version, ReadAllocatorHeap)).and_then([this] {
    return promReg->Register(prom::NewProcessCollector());
  });
}

Status Server::setupHttpServer() {
  if (auto status = exporter::RegisterPrometheus(*promReg); !status) return status;

  // Refusing a path that cannot be a route of its own beats serving a daemon whose metrics
  // endpoint shadows the landing page or cannot be reached at all.
  if (auto status = exporter::ValidateMetricsPath(CommonConfig.MetricsPath); !status) {
    return status;
  }
  auto mux = std::make_shared<http::ServeMux>();
  // The handler captures this, so the Server must outlive every request. It is marked blocking
  // because a scrape may wait on the network, and policy.Offload() supplies the threads for such
  // handlers.
  if (auto status = mux->Handle(
          CommonConfig.MetricsPath, [this](const http::Request& r) { return ServeHTTP(r); },
          /*blocking=*/true);
      !status) {
    return status;
  }

  if (UseRatelimit()) {
    auto limiter = ratelimit::NewRateLimiter(RateLimitInterval(), RateLimitSize());
    if (!limiter) {
      // A daemon that silently serves unthrottled, or throttles with a broken limiter, is
      // worse than one that refuses to start with the reason.
      logger::Errorf("ratelimit middleware init error: {}", limiter.error());
      return Fail(limiter.error());
    }
    // handlers is read without a lock while serving, so middleware has to be added here, before
    // Run.
    Use({Ratelimit(limiter.value())});
  }

  auto webConfig = LoadWebConfiguration(CommonConfig);
  if (!webConfig) return Fail(webConfig.error());
  // The Result can hold a null pointer, meaning no web configuration, hence the test before
  // Current(). This has to be read before webConfig is moved into the http::Server below.
  const bool tls = *webConfig && (*webConfig)->Current()->config.tls_context;

  const std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  const std::string notice =
      fmt::format("Listening and serving {} on [{}://{}]\n", Name, tls ? "https" : "http", address);
  // Goes straight to standard output, whatever the log settings; a failed write does not stop the
  // set-up.
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, notice.data(), notice.size());

  // mux is shared, and the landing page and favicon routes are still added to it below; all of
  // them are in place before Run starts serving.
  auto httpServer =
      std::make_unique<http::Server>(address, mux, policy.Offload(), std::move(*webConfig));

  auto landing = NewLandingPage("", Name, {{CommonConfig.MetricsPath, "Metrics"}}, Version);
  if (!landing) {
    logger::Errorf("Failed to create landing page: {}", landing.error());
    return Fail(landing.error());
  }
  // bind_front stores its own copy of *landing, so the route does not depend on this function's
  // local variable.
  if (auto status = mux->Handle("/", std::bind_front(&LandingPageHandler::ServeHTTP, *landing));
      !status) {
    return status;
  }
  if (auto status = mux->Handle("/favicon.ico", std::bind_front(&favicon::ServeHTTP, NewFavicon()));
      !status) {
    return status;
  }

  // Stored only after every route was accepted, so a set-up that fails earlier leaves server null.
  server = std::move(httpServer);
  logger::Infof("Server is running on {}", address);
  return {};
}

void Server::unpack() {
  // Not fatal: the daemon carries on with what ExporterConfig holds.
  if (auto status = exporter::Unpack(ExporterConfig); !status) {
    logger::Errorf("Failed to unpack config: {}", status.error());
    logger::Infof("Use default config");
  }
  logger::Infof("Using command-line parameters to override configuration parameters");
  // Set after Unpack so that the flag's value replaces whatever Unpack stored; in the other order
  // the flag would lose.
  ExporterConfig.ScrapeUri = config::ScrapeUri();
}

}  // namespace plumeter::server
