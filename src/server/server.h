// The one server record of the process: set-up, serving and shutdown.
// All fields except Error are written by the main thread during set-up and only read after.
#pragma once

#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "http/message.h"
#include "http/server.h"
#include "metrics/fluentd.h"
#include "prom/registry.h"
#include "server/memory_policy.h"
#include "server/request.h"
#include "server/resource_policy.h"
#include "utils/error.h"

namespace plumeter::server {

class Server {
 public:
  // policy: what scrapes may use; outlives the server.
  Server(std::string name, std::string version, ResourcePolicy& policy);

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::latch ExitSignal{1};  // the one-shot exit signal: counted down once, by Exit
  std::optional<plumeter::Error>
      Error;  // written by the serving task before it calls Exit; under errorMu
  // A signal can close the exit signal while the serving task is still recording its error,
  // so the two threads meet under this lock rather than relying on the signal's order.
  std::mutex errorMu;
  std::once_flag callback;
  config::Settings ExporterConfig;
  ResourcePolicy& policy;  // its worker threads outlive server, which runs handlers on them
  std::unique_ptr<http::Server> server;
  IdleTrim idleTrim{std::chrono::seconds(1)};

  // What the Fluentd family reads, filled by loadConfig; set before SetUp (null: nothing to fill).
  metrics::FluentdSettings* Fluentd = nullptr;

  // The whole argument vector, program word first; set before SetUp.
  std::vector<std::string> Args;

  Status SetUp();
  Status Run();
  void Exit();
  void Stop();
  void PrintVersion();
  void Use(std::initializer_list<HandlerFunc> fns);

  // Answers one request of the metrics path: the middleware chain, then the exposition.
  http::Response ServeHTTP(const http::Request& r);

  // Set-up steps, in their order.
  void parse();
  void loadConfig();
  Status setupLog();
  Status setupPromReg();
  Status setupHttpServer();
  void unpack();
};

std::unique_ptr<Server> NewServer(std::string name, std::string version, ResourcePolicy& policy);

}  // namespace plumeter::server
