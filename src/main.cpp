// Entry point and run sequence.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "config/flags.h"
#include "exporter/flags.h"
#include "logger/logger.h"
#include "metrics/flags.h"
#include "metrics/metrics.h"
#include "server/flags.h"
#include "server/resource_policy.h"
#include "server/server.h"
#include "utils/cpus.h"

#ifndef PLUMETER_VERSION
#define PLUMETER_VERSION ""
#endif

namespace plumeter {
namespace {

constexpr const char* kDefaultVersion = "1.0.0";

// Filled during set-up from the options and the configuration file.
metrics::FluentdSettings fluentdSettings;

// Everything that exists before the run sequence: the options of each namespace, in the order
// help lists them, and the metric families in the order they are collected.
void DeclareAtStart() {
  config::DeclareFlags();
  exporter::DeclareFlags();
  metrics::DeclareFlags();
  server::DeclareFlags();
  metrics::RegisterFamilies(fluentdSettings);
}

Status Run(const std::string& name, std::string version, std::vector<std::string> args,
           server::ResourcePolicy& policy) {
  logger::InitDefaultLog();
  if (version.empty()) version = kDefaultVersion;
  auto srv = server::NewServer(name, version, policy);
  srv->Args = std::move(args);
  srv->Fluentd = &fluentdSettings;
  srv->PrintVersion();

  if (auto status = srv->SetUp(); !status) {
    logger::Errorf("SetUp error: {}", status.error());
    return status;
  }

  server::Server* s = srv.get();
  std::thread([s] {
    if (auto status = s->Run(); !status) {
      logger::Errorf("Run error: {}", status.error());
      const std::lock_guard lock(s->errorMu);
      s->Error = status.error();
    }
    s->Exit();
  }).detach();

  srv->ExitSignal.wait();
  srv->Stop();
  logger::Infof("Exit exporter server completed");
  // The server stays alive: tasks still running after a timed-out shutdown may use it until
  // the process ends.
  server::Server* kept = srv.release();
  const std::lock_guard lock(kept->errorMu);
  if (kept->Error) return Fail(*kept->Error);
  return {};
}

}  // namespace
}  // namespace plumeter

int main(int argc, char** argv) {
  // The one place that asks how many CPUs the process may use; lives until the process ends.
  static plumeter::server::ResourcePolicy policy(plumeter::utils::UsableCpus());
  plumeter::DeclareAtStart();
  std::vector<std::string> args(argv, argv + argc);
  const auto status = plumeter::Run("plumeter", PLUMETER_VERSION, std::move(args), policy);
  if (!status) std::fprintf(stderr, "%s\n", status.error().message().c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks still running are not waited for, and no destructor may race with them.
  _exit(status ? 0 : 1);
}
