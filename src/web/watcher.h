// The web configuration in force, read again when its file or a file it names changes. The
// files are looked at when a connection arrives, at most once a second; a change that fails
// to load keeps the last good configuration and is logged once, until the next change.
// Threads: Current may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "web/auth_cache.h"
#include "web/basic_auth.h"
#include "web/config.h"

namespace plumeter::web {

// What a connection uses, unchanged for its whole life.
struct ActiveWebConfig {
  WebConfig config;
  std::shared_ptr<const BasicAuth> auth;  // Required() false without users
};

class WebConfigWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  // Loads the file; its failure is the error (the daemon must not start open).
  static Result<std::shared_ptr<WebConfigWatcher>> Open(std::string path);

  std::shared_ptr<const ActiveWebConfig> Current(Clock::time_point now = Clock::now());

  // What the files looked like at the last load attempt; a change of any field is a change.
  struct Stamp {
    bool exists = false;
    long long dev = 0, ino = 0, size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  explicit WebConfigWatcher(std::string path) : path_(std::move(path)) {}
  // Loads with the stamps taken first, so that a change during the load is seen next time.
  Result<std::shared_ptr<const ActiveWebConfig>> Load();

  const std::string path_;
  const std::shared_ptr<AuthCache> cache_ = std::make_shared<AuthCache>();
  std::mutex mu_;
  std::shared_ptr<const ActiveWebConfig> current_;
  std::vector<std::string> files_;
  std::vector<Stamp> stamps_;
  Clock::time_point last_look_{};
};

}  // namespace plumeter::web
