#include <unistd.h>

#include <cstdint>
#include <limits>

#include "cli/app.h"
#include "config/flags.h"
#include "exporter/config.h"
#include "exporter/flags.h"
#include "exporter/registry.h"
#include "logger/file_rotator.h"
#include "logger/logger.h"
#include "metrics/fluentd.h"
#include "prom/collectors.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/flags.h"
#include "server/landing_page.h"
#include "server/ratelimit_middleware.h"
#include "server/server.h"
#include "utils/bytesize.h"
#include "utils/quote.h"

namespace plumeter::server {

MaybeError ValidateMetricsPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path == "/" || path == "/favicon.ico") {
    return plumeter::Error(
        fmt::format("invalid metrics path {}: it must begin with \"/\" and differ from \"/\" and "
                    "\"/favicon.ico\"",
                    utils::Quote(path)));
  }
  return std::nullopt;
}

MaybeError Server::SetUp() {
  parse();
  config::CheckFlags();
  loadConfig();
  if (auto err = setupLog()) {
    logger::Errorf("SetUp error: {}", *err);
    return err;
  }
  logger::Infof("setup prom");
  if (auto err = setupPromReg()) {
    logger::Errorf("SetUp error: {}", *err);
    return err;
  }
  if (auto err = setupHttpServer()) {
    logger::Errorf("SetUp error: {}", *err);
    return err;
  }
  unpack();
  return std::nullopt;
}

void Server::parse() {
  std::vector<char*> argv;
  if (Args.empty()) Args.push_back(Name);
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cli::ParseOrExit(static_cast<int>(argv.size() - 1), argv.data());
}

void Server::loadConfig() {
  exporter::LoadConfig(exporter::ConfigFile(), CommonConfig);
  // Scrapes start after set-up, so the Fluentd family reads these without a lock.
  metrics::FluentdExtendedSettings() = {
      .enabled = CommonConfig.Fluentd.ExtendedMetrics,
      .workers = static_cast<int>(CommonConfig.Fluentd.Workers),
  };
}

MaybeError Server::setupLog() {
  const auto& cfg = CommonConfig.Logging;
  auto size = utils::ParseByteSize(cfg.MaxSize);
  if (!size) {
    logger::Errorf("Parsing log size failed: {}", size.error());
    return size.error();
  }
  // The rotator counts in signed bytes; 8 EiB and more means "no practical limit".
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto maxSize = static_cast<std::int64_t>(std::min(size.value(), kMax));
  auto rotator = logger::NewFileRotator(cfg.LogPath, maxSize, cfg.MaxAge);
  logger::Init(rotator, cfg.Level);
  return std::nullopt;
}

MaybeError Server::setupPromReg() {
  if (!EnableDefaultPromReg()) return std::nullopt;
  if (auto err = promReg->Register(prom::NewRuntimeCollector(Version))) return err;
  if (auto err = promReg->Register(prom::NewProcessCollector())) return err;
  return std::nullopt;
}

MaybeError Server::setupHttpServer() {
  if (auto err = exporter::RegisterPrometheus(*promReg)) return err;

  // Refusing a path that cannot be a route of its own beats serving a daemon whose metrics
  // endpoint shadows the landing page or cannot be reached at all.
  if (auto err = ValidateMetricsPath(CommonConfig.MetricsPath)) return err;
  auto mux = std::make_shared<http::ServeMux>();
  if (auto err = mux->Handle(
          CommonConfig.MetricsPath,
          [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
          /*blocking=*/true)) {
    return err;
  }

  if (UseRatelimit()) {
    auto limiter = ratelimit::NewRateLimiter(RateLimitInterval(), RateLimitSize());
    if (!limiter) {
      // A daemon that silently serves unthrottled, or throttles with a broken limiter, is
      // worse than one that refuses to start with the reason.
      logger::Errorf("ratelimit middleware init error: {}", limiter.error());
      return limiter.error();
    }
    Use({Ratelimit(limiter.value())});
  }

  const std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  const std::string notice =
      fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", address);
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, notice.data(), notice.size());

  auto httpServer = std::make_unique<http::Server>(address, mux, policy.Offload());

  auto landing = NewLandingPage("", Name, {{CommonConfig.MetricsPath, "Metrics"}}, Version);
  if (!landing) {
    logger::Errorf("Failed to create landing page: {}", landing.error());
    return landing.error();
  }
  auto page = landing.value();
  if (auto err = mux->Handle("/", [page](http::ResponseWriter& w, const http::Request& r) {
        page->ServeHTTP(w, r);
      })) {
    return err;
  }
  auto icon = NewFavicon();
  if (auto err = mux->Handle(
          "/favicon.ico",
          [icon](http::ResponseWriter& w, const http::Request& r) { icon->ServeHTTP(w, r); })) {
    return err;
  }

  server = std::move(httpServer);
  logger::Infof("Server is running on {}", address);
  return std::nullopt;
}

void Server::unpack() {
  if (auto err = exporter::Unpack(ExporterConfig)) {
    logger::Errorf("Failed to unpack config: {}", *err);
    logger::Infof("Use default config");
  }
  logger::Infof("Using command-line parameters to override configuration parameters");
  ExporterConfig.ScrapeUri = config::ScrapeUri();
}

}  // namespace plumeter::server
