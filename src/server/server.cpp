/*
 * Serves requests and shuts down once SetUp has built the http::Server. Run blocks in
 * ListenAndServe while a detached thread turns signals into Exit. Exit only counts ExitSignal down
 * and leaves the listener running; Stop is what shuts it down. Run and Stop both dereference
 * server, so SetUp must have succeeded before either is called.
 */
#include "server/server.h"

#include <thread>

#include "logger/logger.h"
#include "utils/signals.h"

namespace plumeter::server {

namespace {
// How long Stop waits for requests in progress.
constexpr auto kShutdownGrace = std::chrono::seconds(1);
}  // namespace

Server::Server(std::string name, std::string version, ResourcePolicy& p)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(exporter::DefaultConfig()),
      promReg(std::make_shared<prom::Registry>()),
      policy(p) {}

std::unique_ptr<Server> NewServer(std::string name, std::string version, ResourcePolicy& policy) {
  return std::make_unique<Server>(std::move(name), std::move(version), policy);
}

void Server::PrintVersion() { logger::Infof("{} version: {}\n", Name, Version); }

void Server::Use(std::initializer_list<HandlerFunc> fns) {
  handlers.insert(handlers.end(), fns.begin(), fns.end());
}

void Server::Exit() {
  // Counting a latch below zero is undefined, and a signal and the serving task may both call
  // Exit, so only the first call counts down.
  std::call_once(callback, [this] { ExitSignal.count_down(); });
}

Status Server::Run() {
  // Started before ListenAndServe, which keeps the calling thread until serving ends. The thread
  // is never joined and captures this, so the Server has to stay alive while signals can still
  // arrive.
  std::thread([this] {
    utils::HandleSignals([this](int signo) {
      logger::Infof("service received signal: {}", utils::SignalDescription(signo));
      Exit();
    });
  }).detach();
  logger::Infof("{} sucessfully setup. SetUp running.", Name);
  logger::Infof("Runing  {}", Name);
  if (auto status = server->ListenAndServe(); !status) {
    logger::Errorf("ListenAndServe Error: {}\n", status.error());
    return status;
  }
  return {};
}

void Server::Stop() {
  logger::Infof("Stopping Server");
  logger::LogOutput("Shutting down server...");
  // A fixed point on the steady clock, so a change of the wall clock neither shortens nor
  // stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  const auto result = server->Shutdown(deadline);
  switch (result.outcome) {
    case http::Server::ShutdownOutcome::Completed:
      logger::Infof("Server gracefully stopped");
      break;
    case http::Server::ShutdownOutcome::TimedOut:
      logger::Warnf("Server shutdown timed out");
      break;
    case http::Server::ShutdownOutcome::Failed:
      logger::Errorf("Server Shutdown Error: {}",
                     result.error ? result.error->message() : std::string("unknown"));
      break;
  }
}

}  // namespace plumeter::server
