// Helpers shared by the metrics tests: a sink that keeps samples, a log capture, and the
// fixture monitor agent run as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "prom/metric.h"

extern char** environ;

namespace plumeter::metrics::testing {

class VectorSink : public prom::Sink {
 public:
  void Put(prom::Metric metric) override { metrics.push_back(std::move(metric)); }
  std::vector<prom::Metric> metrics;
};

// The label values of a sample in label-name order, then its value, for easy comparison.
inline std::string label(const prom::Metric& m, std::string_view name) {
  for (const auto& l : m.labels) {
    if (l.name == name) return l.value;
  }
  return "<absent>";
}

// Installs a writer that keeps every log line, at level debug, for the life of the object.
class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<Writer>()) { logger::Init(writer_, "debug"); }
  ~LogCapture() { logger::InitDefaultLog(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(writer_->mu);
    return writer_->lines;
  }

 private:
  struct Writer : logger::Writer {
    logger::WriteResult Write(std::string_view bytes) override {
      std::lock_guard lock(mu);
      lines.emplace_back(bytes);
      return {bytes.size(), std::nullopt};
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Writer> writer_;
};

// tests/fixtures/monitor_agent.py on a free loopback port; stopped (by its id) on destruction.
// Its standard input is a pipe from this process, so it also ends if the test dies.
class MonitorAgent {
 public:
  // port 0: any free port; plugins: the list to serve, empty for the fixture's default.
  explicit MonitorAgent(bool tls = false, int port = 0, const std::string& plugins = "") {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string script = std::string(PLUMETER_TEST_DIR) + "/fixtures/monitor_agent.py";
    std::vector<std::string> args = {"python3", script, "--port", std::to_string(port),
                                     "--exit-on-stdin-eof"};
    if (tls) args.push_back("--tls");
    if (!plugins.empty()) args.insert(args.end(), {"--plugins", plugins});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start python3");
    }
    std::vector<std::string> lines;
    try {
      lines = readLines(out[0], tls ? 2 : 1);
    } catch (...) {
      // A port already taken ends the fixture at once; reap it before giving up.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      close(out[0]);
      close(stdin_);
      throw;
    }
    port_ = std::stoi(lines[0]);
    if (tls) certificate_ = lines[1];
    close(out[0]);
  }
  ~MonitorAgent() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
  }
  MonitorAgent(const MonitorAgent&) = delete;
  MonitorAgent& operator=(const MonitorAgent&) = delete;

  int port() const { return port_; }
  // With TLS: the file of its self-signed certificate.
  const std::string& certificate() const { return certificate_; }
  std::string url(std::string_view path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }

 private:
  // The first lines of its output; bounded in time so that a broken fixture fails the test.
  static std::vector<std::string> readLines(int fd, std::size_t count) {
    std::string text;
    const auto complete = [&] {
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    };
    for (int waited = 0; waited < 30000 && !complete();) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 100);
      if (ready == 0) {
        waited += 100;
        continue;
      }
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    if (!complete()) throw std::runtime_error("no port from fixture");
    std::vector<std::string> lines;
    for (std::size_t start = 0; lines.size() < count;) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string certificate_;
};

}  // namespace plumeter::metrics::testing
